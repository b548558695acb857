// srvtool rpc: calls of the folder manager through activation, as the client library makes them
// (the service is started when it does not run). Prints the call's result as "hr=0x........",
// then its outputs as name=value (records field by field, blocks in hex). Exit status 0 when the
// call returned 0 (stop-engine: 3, this call stopped the engine), 1 otherwise, 2 for bad usage.
//
// progress --watch prints the record every --interval-ms (default 1,000) until the program is
// ended, --count records were printed, or the connection to the engine breaks; each line starts
// with the call's result.
//
// Folder and content ids: 32 hex digits (the 16 bytes in order), or a text of at most 16
// characters taken as its ASCII bytes followed by zeros ("2001": a numbered folder).
#include <charconv>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/text.h"
#include "swarmelrpc/activation.h"
#include "tools/cli/command_registry.h"
#include "tools/srvtool/options.h"

namespace {

using namespace swarmelrpc;
using platform::BstrPtr;

// Serves as the registered help and, behind "srvtool ", as the usage message of runRpc.
constexpr const char* kUsage =
    "rpc [--store DIR] [--start-timeout MS] COMMAND   (folder manager calls)\n"
    "  last-change | stop-engine | conninfo\n"
    "  add-folder ID CONTENT ROOT [--owner N] [--total N] [--time N] [--download PATH] [--priority N]\n"
    "  begin ID [--total N] [--update N] [--mode N] | end ID | stop ID | restart ID | status ID\n"
    "  remove [--id ID] [--root PATH] [--content ID]\n"
    "  info --id ID | --content ID | --root PATH\n"
    "  list [--all 0|1] [--owner N] | progress CONTENT [--watch [--interval-ms MS]] [--count N]\n"
    "  limits RECEIVE_RATE SEND_RATE [--receive-conns N] [--send-conns N] | port-test PORT [--server S]";

// Accepts decimal, or hex behind 0x, and the whole text has to be used up: "0x10" gives 16, "010"
// gives 10, while "12k", "-1", " 5" and values beyond 64 bits are refused. A bare "0x" is too
// short for the hex branch, is read as decimal, stops at the x and fails too.
bool parseU64(const std::string& text, uint64_t& out) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* begin = text.data() + (hex ? 2 : 0);
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(begin, end, out, hex ? 16 : 10);
  if (ec == std::errc() && p == end && begin != end) return true;
  std::fprintf(stderr, "srvtool: not a number: %s\n", text.c_str());
  return false;
}

// The bytes are cleared first, so a text shorter than 16 characters ends in zeros: "2001" becomes
// 32 30 30 31 and twelve zero bytes. Hex digits fill the bytes from left to right, without the
// field swapping of the usual GUID notation. A text of 32 characters with one that is no hex digit
// falls through to the length check and is refused.
bool parseId(const std::string& text, Guid& g) {
  std::memset(g.bytes, 0, sizeof g.bytes);
  bool hex = text.size() == 32;
  // The cast is needed because isxdigit is undefined for negative char values, which non-ASCII
  // input can produce.
  for (char c : text) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
  if (hex) {
    for (int i = 0; i < 16; ++i) g.bytes[i] = static_cast<uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
    return true;
  }
  if (text.empty() || text.size() > 16) {
    std::fprintf(stderr, "srvtool: not an id (32 hex digits or at most 16 characters): %s\n", text.c_str());
    return false;
  }
  std::memcpy(g.bytes, text.data(), text.size());
  return true;
}

std::string hex(const void* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// Copies the bytes into a string of its own, so `p` needs no alignment for 16-bit units. An odd
// last byte is dropped: 7 bytes give 3 units and a copy of 6 bytes.
std::string wide(const uint8_t* p, uint32_t bytes) {
  std::u16string s(bytes / 2, u'\0');
  std::memcpy(s.data(), p, bytes & ~1u);
  return platform::utf16ToUtf8(s);
}

// Prints one packed record (8 receiver bytes, the record, its texts) and returns its size, or 0
// when the lengths do not fit the `room` bytes left.
uint32_t printRecord(const uint8_t* at, uint32_t room, const char* indent) {
  // The bounds are checked in two steps: first that the fixed part fits, then, once its lengths
  // are known, that the whole packed record does. Only after that are the texts read.
  if (room < kFolderInfoRecordOffset + 80) return 0;
  FolderInformation head;
  // Copied out because the record may lie at any address in the block. Only these 80 bytes are
  // filled; the texts are read from the block itself.
  std::memcpy(&head, at + kFolderInfoRecordOffset, 80);
  const uint32_t size = packedRecordBytes(head);
  if (size == 0 || size > room) return 0;
  const uint8_t* texts = at + kFolderInfoRecordOffset + 80;
  const uint32_t root = head.RootByteLen, dl = head.TmpFileByteLen, tmp = head.LastTmpFileByteLen;
  // Space one text takes in the record: its byte length plus 2, rounded up to a multiple of 8. 6
  // bytes take 8, 10 bytes take 16, and an empty text still takes 8.
  const auto pad = [](uint32_t n) { return (n + 9) & ~7u; };
  std::printf("%sfolder_id=%s content_id=%s\n", indent, hex(head.FolderId.bytes, 16).c_str(),
              hex(head.ContentId.bytes, 16).c_str());
  std::printf("%stotal_bytes=%llu bytes_to_update=%llu status=%u last_status=%u priority=%u comparing_mode=%u\n",
              indent, static_cast<unsigned long long>(head.TotalBytes),
              static_cast<unsigned long long>(head.BytesToUpdate), head.Status, head.LastStatus, head.Priority,
              head.ComparingMode);
  std::printf("%stime_stamp=%u update_time=%u access_time=%u owner_id=0x%016llx\n", indent, head.TimeStamp,
              head.UpdateTime, head.AccessTime, static_cast<unsigned long long>(head.OwnerId));
  // The texts follow each other in the order root, download path, temporary file. With a root of
  // 10 bytes and an empty download path, the second starts at 16 and the third at 24.
  std::printf("%sroot=%s\n%sdownload_path=%s\n%slast_temp_file=%s\n", indent, wide(texts, root).c_str(), indent,
              wide(texts + pad(root), dl).c_str(), indent, wide(texts + pad(root) + pad(dl), tmp).c_str());
  std::printf("%srecord=%s\n", indent, hex(at, size).c_str());
  return size;
}

// Reads the options of one command and remembers in `ok` whether a conversion failed. Once false
// it stays false, so a command can fetch several values and test it once before making its call.
// It holds references only and must not outlive the options.
struct Call {
  FolderManagerStub& fm;
  srvtool::Options& o;
  bool ok = true;

  uint64_t u64(const char* name, uint64_t def) {
    auto it = o.named.find(name);
    if (it == o.named.end()) return def;
    uint64_t v = 0;
    // The parse stands before `&& ok` so that it runs after an earlier failure too, and each bad
    // number gets its own message.
    ok = parseU64(it->second, v) && ok;
    return v;
  }
  // Also returns false when an earlier value of this command was bad, even if this id is well
  // formed.
  bool id(const std::string& text, Guid& g) { return ok = parseId(text, g) && ok; }
};

HRESULT printHr(HRESULT hr) {
  std::printf("hr=0x%08X\n", static_cast<unsigned>(hr));
  return hr;
}

// Runs COMMAND; returns the call's HRESULT, or 1000 for bad usage.
HRESULT runCommand(FolderManagerStub& fm, srvtool::Options& o, bool watch) {
  // runRpc compares with the literal 1000, so the two have to change together. A call that itself
  // returned 1000 would be taken for bad usage.
  constexpr HRESULT kUsageError = 1000;
  Call c{fm, o};
  const std::string& what = o.plain[0];
  // Counts the command word too, so 1 means no further arguments. A wrong number matches no branch
  // and ends at the usage error at the bottom.
  const size_t n = o.plain.size();
  Guid a{}, b{};
  if (what == "last-change" && n == 1) {
    uint32_t change = 0;
    const HRESULT hr = printHr(fm.GetLastChange(&change));
    if (hr == 0) std::printf("change=%u\n", change);
    return hr;
  }
  // The call's 3 is turned into 0 here because runRpc gives exit status 0 only for 0; any other
  // result, 0 included, becomes 1.
  if (what == "stop-engine" && n == 1) return printHr(fm.corvane_datatypes(nullptr, nullptr)) == 3 ? 0 : 1;
  if (what == "add-folder" && n == 4) {
    if (!c.id(o.plain[1], a) || !c.id(o.plain[2], b)) return kUsageError;
    const uint64_t owner = c.u64("--owner", 0x004D4152564F4C44ull), total = c.u64("--total", 0);
    const uint64_t time = c.u64("--time", 0), priority = c.u64("--priority", 0);
    if (!c.ok) return kUsageError;
    BstrPtr root(platform::sysAllocString(platform::utf8ToUtf16(o.plain[3])));
    // Without --download the call gets a null pointer, not an empty string.
    BstrPtr download(o.named.count("--download") ? platform::sysAllocString(platform::utf8ToUtf16(o.named["--download"]))
                                                 : nullptr);
    return printHr(fm.AddFolder(owner, &a, &b, total, static_cast<uint32_t>(time), nullptr, root.get(), download.get(),
                                static_cast<uint32_t>(priority)));
  }
  if (what == "begin" && n == 2) {
    const uint64_t total = c.u64("--total", 0), update = c.u64("--update", 0), mode = c.u64("--mode", 0);
    if (!c.id(o.plain[1], a) || !c.ok) return kUsageError;
    return printHr(fm.BeginFolderDownload(&a, total, update, static_cast<uint32_t>(mode)));
  }
  if ((what == "end" || what == "stop" || what == "restart" || what == "status") && n == 2) {
    if (!c.id(o.plain[1], a)) return kUsageError;
    if (what == "end") return printHr(fm.EndFolderDownload(&a));
    if (what == "stop") return printHr(fm.StopFolder(&a));
    if (what == "restart") return printHr(fm.RestartFolder(&a));
    uint32_t status = 0;
    const HRESULT hr = printHr(fm.GetFolderStatusByFolderId(&a, &status));
    if (hr == 0) std::printf("status=0x%08X\n", status);
    return hr;
  }
  if (what == "remove" && n == 1) {
    const bool hasId = o.named.count("--id"), hasContent = o.named.count("--content");
    // Ids that were not given go to the call as null, not as sixteen zero bytes, so the two cases
    // stay distinguishable.
    if ((hasId && !c.id(o.named["--id"], a)) || (hasContent && !c.id(o.named["--content"], b))) return kUsageError;
    BstrPtr root(o.named.count("--root") ? platform::sysAllocString(platform::utf8ToUtf16(o.named["--root"])) : nullptr);
    return printHr(fm.RemoveFolder(hasId ? &a : nullptr, root.get(), hasContent ? &b : nullptr));
  }
  // Exactly one option may be given, which makes the selector unambiguous. This works because
  // runRpc has already removed --store and --start-timeout from the map.
  if (what == "info" && n == 1 && o.named.size() == 1) {
    Bstr info = nullptr;
    HRESULT hr;
    if (o.named.count("--root")) {
      BstrPtr root(platform::sysAllocString(platform::utf8ToUtf16(o.named["--root"])));
      hr = fm.GetFolderInfoByPath(root.get(), &info);
    } else if (o.named.count("--id")) {
      if (!c.id(o.named["--id"], a)) return kUsageError;
      hr = fm.GetFolderInfoByFolderId(&a, &info);
    } else if (o.named.count("--content")) {
      if (!c.id(o.named["--content"], a)) return kUsageError;
      hr = fm.GetFolderInfoByContentId(&a, &info);
    } else {
      return kUsageError;
    }
    // Takes ownership of whatever the call returned, whether it succeeded or not, so the block is
    // freed on both ways out. The usage returns above leave before a call was made, when `info` is
    // still null.
    BstrPtr owner(info);
    printHr(hr);
    if (hr == 0 && info) {
      std::printf("used=%u allocated=%u\n", platform::sysStringByteLen(info), platform::sysAllocatedBytes(info));
      // A malformed block is only reported in the output; the command still returns the call's
      // result.
      if (!printRecord(reinterpret_cast<const uint8_t*>(info), platform::sysStringByteLen(info), ""))
        std::printf("malformed block\n");
    }
    return hr;
  }
  if (what == "list" && n == 1) {
    const uint64_t all = c.u64("--all", 0), owner = c.u64("--owner", 0x004D4152564F4C44ull);
    if (!c.ok) return kUsageError;
    Bstr list = nullptr;
    uint32_t count = 0;
    const HRESULT hr = printHr(fm.GetFolderList(owner, static_cast<uint32_t>(all), &list, &count));
    BstrPtr ownerOfList(list);
    // Printed for a failed call too, so the list may be null here; the loop below tests it again.
    std::printf("count=%u allocated=%u\n", count, list ? platform::sysStringByteLen(list) : 0);
    const auto* p = reinterpret_cast<const uint8_t*>(list);
    uint32_t at = 0;
    for (uint32_t i = 0; list && i < count; ++i) {
      std::printf("folder %u:\n", i);
      // The room is what remains behind the records already printed. printRecord never returns
      // more than that, so `at` cannot pass the end and the subtraction does not wrap.
      const uint32_t size = printRecord(p + at, platform::sysStringByteLen(list) - at, "  ");
      if (size == 0) {
        std::printf("malformed block at %u\n", at);
        // Without the size of this record the start of the next is unknown, so the walk ends. A
        // call that succeeded is turned into 1, which gives exit status 1.
        return hr == 0 ? 1 : hr;
      }
      at += size;
    }
    return hr;
  }
  if (what == "progress" && n == 2) {
    Guid content{};
    if (!c.id(o.plain[1], content)) return kUsageError;
    uint32_t interval = 0, count = 0;
    // Without --watch the default is one record, with it practically no end. --count alone repeats
    // as well: --count 3 prints three records one second apart, each with its hr on a line of its
    // own.
    if (!srvtool::numberOption(o, "--interval-ms", 1, 3600000, 1000, interval) ||
        !srvtool::numberOption(o, "--count", 1, UINT32_MAX, watch ? UINT32_MAX : 1, count))
      return kUsageError;
    // Watching prints one line per call and goes on while the engine answers at all (a folder
    // that left the download table answers 2); a broken connection ends it.
    HRESULT hr = 0;
    for (uint32_t i = 0; i < count; ++i) {
      // Waits between calls only, so neither the first record nor the end of the program is
      // delayed.
      if (i != 0) std::this_thread::sleep_for(std::chrono::milliseconds(interval));
      // A fresh zeroed record for each call, so that no number of the previous round can show up
      // as a current one. ContentId is the input and has to be set again each time.
      DownloadProgress pg{};
      pg.ContentId = content;
      hr = fm.GetDownloadProgressByContentId(&pg);
      if (watch) std::printf("hr=0x%08X ", static_cast<unsigned>(hr));
      else printHr(hr);
      std::printf("total_bytes=%llu bytes_transferred=%llu download_rate=%u time_left=%u status=%u connections=%u "
                  "complete_peers=%u incomplete_peers=%u\n",
                  static_cast<unsigned long long>(pg.TotalBytes), static_cast<unsigned long long>(pg.BytesTransferred),
                  pg.DownloadRate, pg.TimeLeft, pg.Status, pg.DownloadConnections, pg.CompletePeers,
                  pg.IncompletePeers);
      // Lets a reader behind a pipe see each record when it is made, not when the buffer fills.
      std::fflush(stdout);
      // HRESULT is signed and failures have the top bit set, so they are negative: 0x80004005 ends
      // the loop, while 2 lets it go on.
      if (hr < 0) break;
    }
    return hr;
  }
  if (what == "conninfo" && n == 1) {
    ConnectionInformation ci{};
    const HRESULT hr = printHr(fm.GetConnectionInformation(&ci));
    if (hr != 0) return hr;
    std::printf("total_bytes_received=%llu total_bytes_sent=%llu\n",
                static_cast<unsigned long long>(ci.TotalBytesReceived), static_cast<unsigned long long>(ci.TotalBytesSent));
    std::printf("receiving_rate=%u sending_rate=%u max_receive_rate=%u max_send_rate=%u\n", ci.CurrentReceivingRate,
                ci.CurrentSendingRate, ci.MaximumReceiveRate, ci.MaximumSendRate);
    std::printf("receiving_connections=%u sending_connections=%u max_receive_connections=%u max_send_connections=%u\n",
                ci.CurrentReceivingConnections, ci.CurrentSendingConnections, ci.MaximumReceiveConnections,
                ci.MaximumSendConnections);
    std::printf("receive_rate_limit=%u send_rate_limit=%u receive_connection_limit=%u send_connection_limit=%u\n",
                ci.MaxReceiveRateLimit, ci.MaxSendRateLimit, ci.MaxReceiveConnectionLimit, ci.MaxSendConnectionLimit);
    std::printf("working_set=%llu peak_working_set=%llu pagefile=%llu peak_pagefile=%llu\n",
                static_cast<unsigned long long>(ci.WorkingSetSize), static_cast<unsigned long long>(ci.PeakWorkingSetSize),
                static_cast<unsigned long long>(ci.PagefileUsage), static_cast<unsigned long long>(ci.PeakPagefileUsage));
    std::printf("record=%s\n", hex(&ci, sizeof ci).c_str());
    return hr;
  }
  if (what == "limits" && n == 3) {
    uint64_t receive = 0, send = 0;
    if (!parseU64(o.plain[1], receive) || !parseU64(o.plain[2], send)) return kUsageError;
    const uint64_t rc = c.u64("--receive-conns", 0), sc = c.u64("--send-conns", 0);
    if (!c.ok) return kUsageError;
    // The stub takes the connection limits first and the rates second, the reverse of the command
    // line. All four are sent each time, with 0 for a connection option that was not given.
    return printHr(fm.SetConnectionLimit(static_cast<uint32_t>(rc), static_cast<uint32_t>(sc),
                                         static_cast<uint32_t>(receive), static_cast<uint32_t>(send)));
  }
  if (what == "port-test" && n == 2) {
    uint64_t port = 0;
    if (!parseU64(o.plain[1], port)) return kUsageError;
    BstrPtr server(o.named.count("--server") ? platform::sysAllocString(platform::utf8ToUtf16(o.named["--server"]))
                                             : nullptr);
    Bstr message = nullptr;
    const HRESULT hr = printHr(fm.TestPortMapping(static_cast<int32_t>(port), &message, server.get()));
    BstrPtr ownerOfMessage(message);
    // Printed whatever the result was. The length comes from the string's own length field, so the
    // text need not end at the first zero.
    if (message) std::printf("message=%s\n", platform::utf16ToUtf8({message, platform::sysStringLen(message)}).c_str());
    return hr;
  }
  return kUsageError;
}

int runRpc(cli::Context& ctx, const std::vector<std::string>& args) {
  srvtool::Options o;
  swarmelrpc::ActivationOptions activation;
  // --watch is the one option without a value.
  std::vector<std::string> rest;
  bool watch = false;
  for (const auto& a : args) {
    // Taken out before parseOptions runs, because the names in `known` are those followed by a
    // value; left in, the flag would not fit that form.
    if (a == "--watch") watch = true;
    else rest.push_back(a);
  }
  const std::vector<std::string> known = {"--interval-ms", "--count","--store",  "--start-timeout", "--owner",         "--total",
                                          "--time",   "--download",      "--priority",      "--update",
                                          "--mode",   "--id",            "--root",          "--content",
                                          "--all",    "--receive-conns", "--send-conns",    "--server"};
  // The value already in `activation` serves as the default for --start-timeout, so leaving the
  // option out keeps it.
  if (!srvtool::parseOptions(rest, known, o) || o.plain.empty() || (watch && o.plain[0] != "progress") ||
      !srvtool::numberOption(o, "--start-timeout", 1, 3600000, activation.startTimeoutMs, activation.startTimeoutMs)) {
    std::fprintf(stderr, "usage: srvtool %s\n", kUsage);
    return 2;
  }
  // --store wins over the store directory of the command context; with neither, storeRoot keeps
  // its initial value.
  if (o.named.count("--store"))
    activation.storeRoot = o.named["--store"];
  else if (!ctx.storeDir.empty())
    activation.storeRoot = ctx.storeDir;
  // Both options concern activation only. They are erased so that "info" counts just its selector:
  // --store D info --id X must leave one entry in the map.
  o.named.erase("--store");
  o.named.erase("--start-timeout");
  std::unique_ptr<swarmelrpc::FolderManagerStub> fm;
  swarmelrpc::HRESULT hr = swarmelrpc::createFolderManager(activation, fm);
  if (hr != 0) {
    // The prefix sets a failed activation apart from a call's own "hr=" line; no command has run
    // in this case.
    std::printf("activation hr=0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  hr = runCommand(*fm, o, watch);
  if (hr == 1000) {
    std::fprintf(stderr, "usage: srvtool %s\n", kUsage);
    return 2;
  }
  return hr == 0 ? 0 : 1;
}

}  // namespace

KX_CLI_COMMAND("rpc", kUsage, runRpc);
