// Folder commands over one interface object each (options as for connect: --init ACCOUNT):
//   enum [--all]              one line per folder: FolderId, status, total bytes, bytes to
//                             update, root (completed folders only with --all)
//   info ID                   the view's fields, one "Name: value" a line
//   status ID                 the status word (status, last status, priority, comparing mode)
//   remove|stop|restart ID    the folder operation's result
//   limit A B C D             SetConnectionLimit (receive/send connections, receive/send rates)
//   stats                     GetTransferStatistics
//   progress CONTENTID        GetDownloadProgress
//   port-test PORT SERVER     TestPortMapping and the message that came back
//   set-tmpdir DIR            SetTempDirectory ("" removes it); initialises the library first,
//                             since the setting exists only after that
// ID is the FolderId as 32 hex digits or as its text of 1 to 16 bytes ("8006"); CONTENTID is
// 32 hex digits. FolderIds print as their text when that is printable, else as hex.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tools/apitool/command_args.h"
#include "tools/cli/cli_args.h"

namespace {

using apitool::Command;
using apitool::folderIdText;
using apitool::session;
using apitool::split;
using apitool::utf8;
using apitool::parseFolderId;

// EnumFolders receives this function from runEnum, and each call prints one line. The root comes
// as a pointer with a separate length, so both go to utf8. The casts make the 64-bit counts match
// %llu whatever integer type the getters return.
void callback(CFolderInfo* f, uint64_t) {
  std::printf("%s %u %llu %llu %s\n", folderIdText(*f->GetFolderId()).c_str(), f->GetStatus(),
              static_cast<unsigned long long>(f->GetTotalBytes()),
              static_cast<unsigned long long>(f->GetBytesToUpdate()),
              utf8(f->GetFolderRoot(), f->GetFolderRootLength()).c_str());
}

constexpr const char* kEnumUsage = "enum [--all] [--init ACCOUNT]";
// This command has no positional argument, so it sorts the arguments itself instead of using
// split: --all may stand anywhere, and everything else goes on to session as an option.
int runEnum(cli::Context& ctx, const std::vector<std::string>& args) {
  std::vector<std::string> options;
  uint32_t all = 0;
  for (const std::string& a : args) {
    if (a == "--all")
      all = 1;
    else
      options.push_back(a);
  }
  return session(ctx, options, kEnumUsage, [&](corvane_interface* o) {
    corvane_bstr list = nullptr;
    const int status = apitool::report("EnumFolders", o->EnumFolders(all, &list, callback, 0));
    // The list is released whatever the status was; it starts as null, so that is what is passed
    // if the call never set it. The lines themselves were printed by the callback, so the list is
    // not read here.
    o->FreeFolderList(list);
    return status;
  });
}

constexpr const char* kInfoUsage = "info ID [--init ACCOUNT]";
// The id is parsed before the session opens, so a bad argument ends with 2 without touching the
// library. The order inside the condition matters too: positional[0] may be read only once split
// has succeeded.
int runInfo(cli::Context& ctx, const std::vector<std::string>& args) {
  Command c;
  corvane_id id;
  if (!split(args, 1, kInfoUsage, c) || !parseFolderId(c.positional[0], id)) return 2;
  return session(ctx, c.options, kInfoUsage, [&](corvane_interface* o) {
    CFolderInfo* f = nullptr;
    const int status = apitool::report("GetFolderInfo", o->GetFolderInfo(&id, &f));
    // The pointer, not the status, decides whether there is a view to print and release.
    if (f == nullptr) return status;
    std::printf("FolderId: %s\nContentId: %s\n", folderIdText(*f->GetFolderId()).c_str(),
                apitool::idText(*f->GetContentId()).c_str());
    std::printf("TotalBytes: %llu\nBytesToUpdate: %llu\nOwnerId: 0x%016llX\n",
                static_cast<unsigned long long>(f->GetTotalBytes()),
                static_cast<unsigned long long>(f->GetBytesToUpdate()),
                static_cast<unsigned long long>(f->GetOwnerId()));
    // Every value here fits uint32_t, the two yes/no answers included, so one loop can print them
    // all; the order of the array is the order of the output. The 64-bit fields are printed
    // separately above.
    const std::pair<const char*, uint32_t> fields[] = {
        {"TimeStamp", f->GetTimeStamp()},     {"UpdateTime", f->GetUpdateTime()},
        {"Status", f->GetStatus()},           {"BaseStatus", f->GetBaseStatus()},
        {"LastStatus", f->GetLastStatus()},   {"Priority", f->GetPriority()},
        {"ComparingMode", f->GetComparingMode()}, {"Suspended", f->IsSuspended()},
        {"Error", f->IsError()},
    };
    for (const auto& [name, value] : fields) std::printf("%s: %u\n", name, value);
    // The three paths are converted by utf8 from pointer and length. The tracker list is printed
    // as the bytes it is, and its length is given as the precision, so printf does not read past
    // it even without a terminating zero.
    std::printf("Root: %s\nTmpFile: %s\nLastTmpFile: %s\nTrackerList: %.*s\n",
                utf8(f->GetFolderRoot(), f->GetFolderRootLength()).c_str(),
                utf8(f->GetTmpFile(), f->GetTmpFileLength()).c_str(),
                utf8(f->GetLastTmpFile(), f->GetLastTmpFileLength()).c_str(),
                static_cast<int>(f->GetTrackerListByteLength()), f->GetTrackerList());
    // Release comes after the last print, because the strings above are read through pointers that
    // the view handed out.
    f->Release();
    return status;
  });
}

constexpr const char* kStatusUsage = "status ID [--init ACCOUNT]";
int runStatus(cli::Context& ctx, const std::vector<std::string>& args) {
  Command c;
  corvane_id id;
  if (!split(args, 1, kStatusUsage, c) || !parseFolderId(c.positional[0], id)) return 2;
  return session(ctx, c.options, kStatusUsage, [&](corvane_interface* o) {
    uint32_t word = 0;
    const int status = apitool::report("GetFolderStatus", o->GetFolderStatus(&id, &word));
    // The word packs four bytes, lowest first. For example 0x02050301 prints status 1, last 3,
    // priority 5 and comparing mode 2. Shifts bind tighter than &, so each mask applies to the
    // shifted value, and the top byte needs no mask. On failure the word is not printed, as it may
    // still be the initial 0.
    if (status == 0)
      std::printf("status: 0x%08X (status %u, last %u, priority %u, comparing mode %u)\n", word, word & 0xFF,
                  word >> 8 & 0xFF, word >> 16 & 0xFF, word >> 24);
    return status;
  });
}

// The method is a template argument, so one body serves each operation that takes just a folder id
// and returns an int result. The caller supplies the usage line for argument errors and the name
// that report prints.
template <int (corvane_interface::*Op)(const corvane_id*)>
int runFolderOp(cli::Context& ctx, const std::vector<std::string>& args, const char* line, const char* name) {
  Command c;
  corvane_id id;
  if (!split(args, 1, line, c) || !parseFolderId(c.positional[0], id)) return 2;
  return session(ctx, c.options, line, [&](corvane_interface* o) { return apitool::report(name, (o->*Op)(&id)); });
}

constexpr const char* kRemoveUsage = "remove ID [--init ACCOUNT]";
constexpr const char* kStopUsage = "stop ID [--init ACCOUNT]";
constexpr const char* kRestartUsage = "restart ID [--init ACCOUNT]";
// The three wrappers exist to give runFolderOp the two-parameter form that the other registered
// commands have; each fixes the method, the usage line and the printed name.
int runRemove(cli::Context& ctx, const std::vector<std::string>& args) {
  return runFolderOp<&corvane_interface::RemoveFolder>(ctx, args, kRemoveUsage, "RemoveFolder");
}
int runStop(cli::Context& ctx, const std::vector<std::string>& args) {
  return runFolderOp<&corvane_interface::StopFolder>(ctx, args, kStopUsage, "StopFolder");
}
int runRestart(cli::Context& ctx, const std::vector<std::string>& args) {
  return runFolderOp<&corvane_interface::RestartFolder>(ctx, args, kRestartUsage, "RestartFolder");
}

constexpr const char* kLimitUsage = "limit RECV-CONNECTIONS SEND-CONNECTIONS RECV-RATE SEND-RATE [--init ACCOUNT]";
int runLimit(cli::Context& ctx, const std::vector<std::string>& args) {
  Command c;
  uint32_t v[4];
  if (!split(args, 4, kLimitUsage, c)) return 2;
  // All four numbers are parsed before the session opens, so one bad value ends the command with
  // no limit changed. The order is that of the usage line: v[0] and v[1] are the connection
  // limits, v[2] and v[3] the rates, receive before send in both pairs.
  for (int i = 0; i < 4; ++i)
    if (!cli::parseU32("apitool", c.positional[i], v[i])) return 2;
  return session(ctx, c.options, kLimitUsage, [&](corvane_interface* o) {
    return apitool::report("SetConnectionLimit", o->SetConnectionLimit(v[0], v[1], v[2], v[3]));
  });
}

constexpr const char* kStatsUsage = "stats [--init ACCOUNT]";
int runStats(cli::Context& ctx, const std::vector<std::string>& args) {
  return session(ctx, args, kStatsUsage, [&](corvane_interface* o) {
    // Zeroed because the statistics are printed even when the call fails; fields the call left
    // alone then show as 0.
    corvane_transfer_statistics s{};
    const int status = apitool::report("GetTransferStatistics", o->GetTransferStatistics(&s));
    apitool::printTransferStatistics(s);
    return status;
  });
}

constexpr const char* kProgressUsage = "progress CONTENTID [--init ACCOUNT]";
int runProgress(cli::Context& ctx, const std::vector<std::string>& args) {
  Command c;
  // One structure serves as both question and answer: the parsed content id goes in, and the call
  // fills in the counters. The id must be set before the session runs. It is read by parseId, not
  // parseFolderId, so the short text form of a folder id does not apply here.
  corvane_download_progress p{};
  if (!split(args, 1, kProgressUsage, c) || !apitool::parseId(c.positional[0], p.content_id)) return 2;
  return session(ctx, c.options, kProgressUsage, [&](corvane_interface* o) {
    const int status = apitool::report("GetDownloadProgress", o->GetDownloadProgress(&p));
    if (status == 0)
      std::printf("TotalBytes: %llu\nBytesTransferred: %llu\nDownloadRate: %u\nTimeLeft: %u\nStatus: %u\n"
                  "DownloadConnections: %u\nCompletePeers: %u\nIncompletePeers: %u\n",
                  static_cast<unsigned long long>(p.total_bytes), static_cast<unsigned long long>(p.bytes_transferred),
                  p.download_rate, p.time_left, p.status, p.download_connections, p.complete_peers,
                  p.incomplete_peers);
    return status;
  });
}

constexpr const char* kPortUsage = "port-test PORT SERVER [--init ACCOUNT]";
int runPortTest(cli::Context& ctx, const std::vector<std::string>& args) {
  Command c;
  uint32_t port = 0;
  if (!split(args, 2, kPortUsage, c) || !cli::parseU32("apitool", c.positional[0], port)) return 2;
  const std::u16string server = platform::utf8ToUtf16(c.positional[1]);
  return session(ctx, c.options, kPortUsage, [&](corvane_interface* o) {
    // The constant counts bytes and a char16_t takes two, hence the halving. The zero fill makes
    // the message come out empty if the call writes nothing.
    std::vector<char16_t> record(kCorvanePortMessageBytes / 2, 0);
    const int status =
        apitool::report("TestPortMapping", o->TestPortMapping(static_cast<int>(port), record.data(), server.c_str()));
    // Counts the units before the first zero, stopping at the last element at the latest. A record
    // holding "ok" and a zero gives 2; one of 4 units with no zero gives 3. The message is printed
    // whatever the status.
    size_t n = 0;
    while (n + 1 < record.size() && record[n] != 0) ++n;
    std::printf("message: %s\n", platform::utf16ToUtf8({record.data(), n}).c_str());
    return status;
  });
}

constexpr const char* kTmpdirUsage = "set-tmpdir DIR [--init ACCOUNT]";
int runSetTmpdir(cli::Context& ctx, const std::vector<std::string>& args) {
  Command c;
  if (!split(args, 1, kTmpdirUsage, c)) return 2;
  const std::u16string dir = platform::utf8ToUtf16(c.positional[0]);
  // The trailing true, which the other commands here leave out, asks session for the
  // initialisation that this setting depends on.
  return session(
      ctx, c.options, kTmpdirUsage,
      [&](corvane_interface* o) { return apitool::report("SetTempDirectory", o->SetTempDirectory(dir.c_str())); },
      true);
}

}  // namespace

// Each command is registered with the same usage constant that its function passes to session or
// split, so the two texts cannot drift apart. The registered name should stay equal to the first
// word of that constant.
KX_CLI_COMMAND("enum", kEnumUsage, runEnum);
KX_CLI_COMMAND("info", kInfoUsage, runInfo);
KX_CLI_COMMAND("status", kStatusUsage, runStatus);
KX_CLI_COMMAND("remove", kRemoveUsage, runRemove);
KX_CLI_COMMAND("stop", kStopUsage, runStop);
KX_CLI_COMMAND("restart", kRestartUsage, runRestart);
KX_CLI_COMMAND("limit", kLimitUsage, runLimit);
KX_CLI_COMMAND("stats", kStatsUsage, runStats);
KX_CLI_COMMAND("progress", kProgressUsage, runProgress);
KX_CLI_COMMAND("port-test", kPortUsage, runPortTest);
KX_CLI_COMMAND("set-tmpdir", kTmpdirUsage, runSetTmpdir);
