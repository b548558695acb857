// Folder workflow commands, each over one interface object (options as for connect:
// --init ACCOUNT):
//   create-torrent DIR ID [--time T] [--use-time 0|1]   CreateFolderTorrent; prints the string
//                             (the string carries T; --use-time 1, the default with --time,
//                             also dates the container T)
//   import DIR ID             ImportFolder; prints the string
//   add STRING DIR [--priority P]   AddFolderFromTorrentString; prints the FolderId
//   plan ID MODE              CreateUpdateInformation
//   commit ID [--string]      CommitFolderUpdate; with --string it asks for and prints the new
//                             torrent string
//   delete-obsolete ID        DeleteObsoleteFiles
// The library's own progress block serves every command: apitool passes none.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tools/apitool/command_args.h"
#include "tools/cli/cli_args.h"

namespace {

using apitool::Command;

// The torrent string buffer: "name-timestamp-content" and its terminator.
constexpr size_t kTorrentChars = 103;

// Stops at the first zero or after kTorrentChars units, so a buffer filled to the end is not read
// past. The callers zero the buffer first, so one the library left alone gives an empty string.
std::string torrentText(const char16_t* text) {
  size_t n = 0;
  while (n < kTorrentChars && text[n] != 0) ++n;
  return platform::utf16ToUtf8({text, n});
}

// Parses "--name VALUE" as a u32 when present; false on a bad value.
bool u32Option(std::vector<std::string>& options, const char* name, uint32_t& out, bool* given = nullptr) {
  std::string text;
  // An absent option is not an error: out keeps the default the caller put there and the result is
  // true.
  if (!apitool::takeOption(options, name, text)) return true;
  if (given) *given = true;
  return cli::parseU32("apitool", text, out);
}

constexpr const char* kCreateUsage = "create-torrent DIR ID [--time T] [--use-time 0|1] [--init ACCOUNT]";
// The pattern of the commands here: split off the positionals, parse them, take the command's own
// options out, and hand the rest to session, whose open rejects anything but --init ACCOUNT. For
// "d 8006 --time 5 --init 7" the options start as --time 5 --init 7, takeOption leaves --init 7,
// and the library is initialised with account 7.
int runCreate(cli::Context& ctx, const std::vector<std::string>& args) {
  Command c;
  // Left unset because parseFolderId clears it before filling it; when split fails first, the
  // function returns without reading it.
  corvane_id id;
  if (!apitool::split(args, 2, kCreateUsage, c) || !apitool::parseFolderId(c.positional[1], id)) return 2;
  uint64_t time = 0;
  std::string text;
  // A --time without a value is not taken. It stays in the options, and open then answers it with
  // the usage line and status 2.
  const bool timed = apitool::takeOption(c.options, "--time", text);
  if (timed && !apitool::parseU64(text, time)) return 2;
  // The default follows --time and must be set before u32Option, which overwrites it only when
  // --use-time is given. So "--time 5" gives 1, "--time 5 --use-time 0" gives 0, and neither
  // option gives 0 with time 0.
  uint32_t use_time = timed ? 1 : 0;
  if (!u32Option(c.options, "--use-time", use_time)) return 2;
  const std::u16string dir = platform::utf8ToUtf16(c.positional[0]);
  // Capturing by reference works because session runs the body before it returns, while id, dir,
  // time and use_time are still alive.
  return apitool::session(ctx, c.options, kCreateUsage, [&](corvane_interface* o) {
    char16_t out[kTorrentChars] = {};
    const int status = apitool::report(
        "CreateFolderTorrent",
        o->CreateFolderTorrent(&id, dir.c_str(), time, static_cast<int>(use_time), nullptr, out, nullptr));
    if (status == 0) std::printf("%s\n", torrentText(out).c_str());
    // Goes to close as the body's status, where any nonzero value becomes exit status 1.
    return status;
  });
}

constexpr const char* kImportUsage = "import DIR ID [--init ACCOUNT]";
// DIR comes before ID, as in create-torrent, so the id is positional 1; the commands below that
// take an ID have it at position 0.
int runImport(cli::Context& ctx, const std::vector<std::string>& args) {
  Command c;
  corvane_id id;
  if (!apitool::split(args, 2, kImportUsage, c) || !apitool::parseFolderId(c.positional[1], id)) return 2;
  const std::u16string dir = platform::utf8ToUtf16(c.positional[0]);
  return apitool::session(ctx, c.options, kImportUsage, [&](corvane_interface* o) {
    char16_t out[kTorrentChars] = {};
    const int status = apitool::report("ImportFolder", o->ImportFolder(&id, dir.c_str(), nullptr, out));
    if (status == 0) std::printf("%s\n", torrentText(out).c_str());
    return status;
  });
}

constexpr const char* kAddUsage = "add STRING DIR [--priority P] [--init ACCOUNT]";
// Takes no FolderId: the library fills it in from the call. STRING is not checked here, so a
// malformed one shows up only as the status of AddFolderFromTorrentString.
int runAdd(cli::Context& ctx, const std::vector<std::string>& args) {
  Command c;
  if (!apitool::split(args, 2, kAddUsage, c)) return 2;
  uint32_t priority = 0;
  if (!u32Option(c.options, "--priority", priority)) return 2;
  const std::u16string text = platform::utf8ToUtf16(c.positional[0]);
  const std::u16string dir = platform::utf8ToUtf16(c.positional[1]);
  return apitool::session(ctx, c.options, kAddUsage, [&](corvane_interface* o) {
    corvane_id id{};
    const int status = apitool::report(
        "AddFolderFromTorrentString",
        o->AddFolderFromTorrentString(text.c_str(), u"", dir.c_str(), u"", priority, &id));
    // Prints the short text when the id has one, "8006" for instance, and 32 hex digits otherwise.
    // parseFolderId reads both forms, so the output can serve as the ID argument of the other
    // commands.
    if (status == 0) std::printf("FolderId: %s\n", apitool::folderIdText(id).c_str());
    return status;
  });
}

constexpr const char* kPlanUsage = "plan ID MODE [--init ACCOUNT]";
// MODE is checked only for being a u32, in decimal or in hex after 0x; its value goes to the
// library as given.
int runPlan(cli::Context& ctx, const std::vector<std::string>& args) {
  Command c;
  corvane_id id;
  uint32_t mode = 0;
  if (!apitool::split(args, 2, kPlanUsage, c) || !apitool::parseFolderId(c.positional[0], id) ||
      !cli::parseU32("apitool", c.positional[1], mode))
    return 2;
  return apitool::session(ctx, c.options, kPlanUsage, [&](corvane_interface* o) {
    return apitool::report("CreateUpdateInformation", o->CreateUpdateInformation(&id, mode, nullptr));
  });
}

constexpr const char* kCommitUsage = "commit ID [--string] [--init ACCOUNT]";
int runCommit(cli::Context& ctx, const std::vector<std::string>& args) {
  Command c;
  corvane_id id;
  if (!apitool::split(args, 1, kCommitUsage, c) || !apitool::parseFolderId(c.positional[0], id)) return 2;
  bool want_string = false;
  // takeOption removes a name together with a value, so it does not fit this bare flag. The
  // predicate erases each --string and records that it saw one. This has to happen before session,
  // because open would reject the flag.
  std::erase_if(c.options, [&](const std::string& a) { return a == "--string" ? (want_string = true) : false; });
  return apitool::session(ctx, c.options, kCommitUsage, [&](corvane_interface* o) {
    char16_t out[kTorrentChars] = {};
    // Null stands for "no string wanted"; the buffer is passed, and later printed, only with
    // --string.
    const int status =
        apitool::report("CommitFolderUpdate", o->CommitFolderUpdate(&id, want_string ? out : nullptr, nullptr));
    if (status == 0 && want_string) std::printf("%s\n", torrentText(out).c_str());
    return status;
  });
}

constexpr const char* kDeleteUsage = "delete-obsolete ID [--init ACCOUNT]";
// Has no options of its own, so everything after the ID goes straight to open. The report of the
// status is the command's only result.
int runDelete(cli::Context& ctx, const std::vector<std::string>& args) {
  Command c;
  corvane_id id;
  if (!apitool::split(args, 1, kDeleteUsage, c) || !apitool::parseFolderId(c.positional[0], id)) return 2;
  return apitool::session(ctx, c.options, kDeleteUsage, [&](corvane_interface* o) {
    return apitool::report("DeleteObsoleteFiles", o->DeleteObsoleteFiles(&id, nullptr));
  });
}

}  // namespace

KX_CLI_COMMAND("create-torrent", kCreateUsage, runCreate);
KX_CLI_COMMAND("import", kImportUsage, runImport);
KX_CLI_COMMAND("add", kAddUsage, runAdd);
KX_CLI_COMMAND("plan", kPlanUsage, runPlan);
KX_CLI_COMMAND("commit", kCommitUsage, runCommit);
KX_CLI_COMMAND("delete-obsolete", kDeleteUsage, runDelete);
