// Package commands of kxtool: one request package to a café server, its reply decoded.
//   pkg-exec HOST PORT SQL [--gkp]       CMD_DB_EXEC_TEXT; prints "status=N"
//   pkg-query HOST PORT SQL [--gkp] [--kinds K]
//                                        CMD_DB_QUERY_TEXT; prints "rows=R cols=C", then one
//                                        line per row, cells joined by "|"
//   pkg-heartbeat HOST PORT [--gkp]      CMD_HEARTBEAT; prints "status=N"
// --gkp sends with the "gkp." magic and version 256 (the game-DB service) instead of "ryv."/257.
// The query reply carries no cell kinds. --kinds names them, one letter per column ('i' integer,
// 't' text); without it they are worked out for up to 16 columns: the first assignment (integers
// before texts, from the first column on) under which the reply reads to its exact end with
// every text printable.
// Exit status: 0 for a reply of status 0, 1 for any failure or other status, 2 for usage.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_helper.h"
#include "kestrix/common/net/query_reply.h"
#include "kestrix/common/net/tcp_transport.h"
#include "platform/text.h"
#include "tools/cli/command_registry.h"

namespace {

constexpr int kReplyCapacity = 65536;
constexpr int kConnectSeconds = 2;

struct PkgArgs {
  std::string host;
  uint16_t port = 0;
  std::string sql;
  bool gkp = false;
  std::string kinds;
  bool kindsGiven = false;
};

// HOST PORT [SQL] and the options; false (after the usage line) on anything else.
bool parseArgs(const char* name, const std::vector<std::string>& args, bool withSql, bool withKinds, PkgArgs& out) {
  std::vector<std::string> positional;
  bool bad = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--gkp") {
      out.gkp = true;
    } else if (withKinds && args[i] == "--kinds" && i + 1 < args.size()) {
      out.kinds = args[++i];
      out.kindsGiven = true;
      bad = bad || out.kinds.empty() || out.kinds.find_first_not_of("it") != std::string::npos;
    } else {
      positional.push_back(args[i]);
    }
  }
  char* end = nullptr;
  const unsigned long port = positional.size() >= 2 ? std::strtoul(positional[1].c_str(), &end, 10) : 0;
  if (bad || positional.size() != (withSql ? 3u : 2u) || *end != '\0' || port == 0 || port > 65535) {
    std::fprintf(stderr, "usage: kxtool %s HOST PORT%s [--gkp]%s\n", name, withSql ? " SQL" : "",
                 withKinds ? " [--kinds i|t...]" : "");
    return false;
  }
  out.host = positional[0];
  out.port = uint16_t(port);
  if (withSql) out.sql = positional[2];
  return true;
}

// One exchange; on success `reply` holds the whole reply package (its length at offset 4).
bool exchange(const char* name, const PkgArgs& a, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) {
  kestrix::TcpSocket s = kestrix::ConnectTcp(a.host, a.port, kConnectSeconds);
  if (s == kestrix::kInvalidSocket) {
    std::fprintf(stderr, "%s: cannot connect to %s:%u\n", name, a.host.c_str(), unsigned(a.port));
    return false;
  }
  reply.assign(kReplyCapacity, 0);
  const int rc = kestrix::SendAndReceivePackage(s, request.data(), int(request.size()), reply.data(), kReplyCapacity);
  kestrix::CloseTcp(s);
  if (rc != 0) {
    std::fprintf(stderr, "%s: exchange failed: %d\n", name, rc);
    return false;
  }
  const uint32_t length = kestrix::loadU32(reply.data() + kestrix::kPkgOffLength);
  reply.resize(length < kestrix::kPkgHeaderSize ? kestrix::kPkgHeaderSize : length);
  return true;
}

uint32_t magicOf(const PkgArgs& a) { return a.gkp ? kestrix::kPkgMagicGkp : kestrix::kPkgMagicRyv; }
uint32_t versionOf(const PkgArgs& a) { return a.gkp ? kestrix::kPkgVersionGkp : kestrix::kPkgVersionRyv; }

int printStatus(const std::vector<uint8_t>& reply) {
  const uint32_t status = kestrix::PkgHeader::parse(reply.data()).status;
  std::printf("status=%u\n", status);
  return status == 0 ? 0 : 1;
}

int runPkgExec(cli::Context&, const std::vector<std::string>& args) {
  PkgArgs a;
  if (!parseArgs("pkg-exec", args, true, false, a)) return 2;
  const auto request = kestrix::BuildSqlTextPackage(magicOf(a), versionOf(a), kestrix::CMD_DB_EXEC_TEXT,
                                                    platform::utf8ToUtf16(a.sql));
  std::vector<uint8_t> reply;
  if (!exchange("pkg-exec", a, request, reply)) return 1;
  return printStatus(reply);
}

int runPkgHeartbeat(cli::Context&, const std::vector<std::string>& args) {
  PkgArgs a;
  if (!parseArgs("pkg-heartbeat", args, false, false, a)) return 2;
  std::vector<uint8_t> request(kestrix::kPkgHeaderSize);
  kestrix::CPkgHelper pkg(request.data(), request.size(), kestrix::CMD_HEARTBEAT,
                          kestrix::PkgSubCommand(kestrix::CMD_HEARTBEAT));
  pkg.setMagic(magicOf(a), versionOf(a));
  std::vector<uint8_t> reply;
  if (!exchange("pkg-heartbeat", a, request, reply)) return 1;
  return printStatus(reply);
}

bool printable(const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') return false;
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] >= 0xE000) return false;
      ++i;
    } else if (c >= 0xDC00 && c < 0xE000) {
      return false;
    }
  }
  return true;
}

// Reads every row with `kinds`; true when the reply ends exactly behind the last cell and every
// text is printable.
bool readsCleanly(const std::vector<uint8_t>& reply, const std::string& kinds) {
  try {
    kestrix::QueryReply q(reply.data(), reply.size());
    for (const auto& row : q.ReadRows(kinds))
      for (const auto& cell : row)
        if (const auto* t = std::get_if<std::u16string>(&cell); t && !printable(*t)) return false;
    return q.reader().remaining() == 0;
  } catch (const std::out_of_range&) {
    return false;
  }
}

// Up to this many columns are worked out (a reply can make the search try every assignment).
constexpr uint32_t kMaxInferredColumns = 16;
constexpr int kMaxWholeChecks = 4096;

// Depth first over the first row's cells, integers before texts, pruning as soon as a cell does
// not read; each complete choice is then checked against the whole reply.
std::optional<std::string> inferKinds(const std::vector<uint8_t>& reply, kestrix::PackageReader at, uint32_t left,
                                      std::string& chosen, int& checks) {
  if (left == 0) {
    if (++checks <= kMaxWholeChecks && readsCleanly(reply, chosen)) return chosen;
    return std::nullopt;
  }
  for (char k : {'i', 't'}) {
    kestrix::PackageReader next = at;
    try {
      if (k == 'i') {
        next.ReadU32();
      } else {
        std::u16string text;
        next.ReadString(text);
        if (!printable(text)) continue;
      }
    } catch (const std::out_of_range&) {
      continue;
    }
    chosen.push_back(k);
    if (auto found = inferKinds(reply, next, left - 1, chosen, checks)) return found;
    chosen.pop_back();
  }
  return std::nullopt;
}

int runPkgQuery(cli::Context&, const std::vector<std::string>& args) {
  PkgArgs a;
  if (!parseArgs("pkg-query", args, true, true, a)) return 2;
  const auto request = kestrix::BuildSqlTextPackage(magicOf(a), versionOf(a), kestrix::CMD_DB_QUERY_TEXT,
                                                    platform::utf8ToUtf16(a.sql));
  std::vector<uint8_t> reply;
  if (!exchange("pkg-query", a, request, reply)) return 1;
  const uint32_t status = kestrix::PkgHeader::parse(reply.data()).status;
  if (status != 0) {
    std::printf("status=%u\n", status);
    return 1;
  }
  try {
    kestrix::QueryReply q(reply.data(), reply.size());
    std::printf("rows=%u cols=%u\n", q.rows(), q.columns());
    if (q.rows() == 0 || q.columns() == 0) return 0;
    std::string kinds = a.kinds;
    if (!a.kindsGiven) {
      std::string chosen;
      int checks = 0;
      std::optional<std::string> found;
      if (q.columns() <= kMaxInferredColumns) found = inferKinds(reply, q.reader(), q.columns(), chosen, checks);
      if (!found) {
        std::fprintf(stderr, "pkg-query: cannot tell the column kinds of the reply; name them with --kinds\n");
        return 1;
      }
      kinds = *found;
    } else if (kinds.size() != q.columns()) {
      std::fprintf(stderr, "pkg-query: --kinds names %zu columns, the reply has %u\n", kinds.size(), q.columns());
      return 1;
    }
    for (const auto& row : q.ReadRows(kinds)) {
      std::string line;
      for (size_t c = 0; c < row.size(); ++c) {
        if (c) line += '|';
        if (const auto* n = std::get_if<uint32_t>(&row[c])) line += std::to_string(*n);
        else line += platform::utf16ToUtf8(std::get<std::u16string>(row[c]));
      }
      std::printf("%s\n", line.c_str());
    }
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "pkg-query: bad reply: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

KX_CLI_COMMAND("pkg-exec", "pkg-exec HOST PORT SQL [--gkp]", runPkgExec);
KX_CLI_COMMAND("pkg-query", "pkg-query HOST PORT SQL [--gkp] [--kinds i|t...]", runPkgQuery);
KX_CLI_COMMAND("pkg-heartbeat", "pkg-heartbeat HOST PORT [--gkp]", runPkgHeartbeat);
