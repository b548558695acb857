/*
 * Reads click data over short-lived TCP connections, one opened for each fetch and closed when it
 * ends. Last click times come from one protobuf exchange and are merged straight into the caller's
 * map. Server clicks come from SQL text queries that fill a cache kept in the client, and the
 * answer is then picked from that cache. Both ways check the reply's status before its content and
 * turn failures into missing entries, so callers must treat an absent gid as unknown rather than
 * zero.
 */
#include "kestrix/servers/gamemgr/click_queries.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "include/msg/publicmsg.pb.h"
#include "kestrix/common/log.h"
#include "kestrix/common/net/package_reader.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_header.h"
#include "kestrix/common/net/pkg_helper.h"
#include "kestrix/common/net/query_reply.h"
#include "kestrix/common/net/tcp_transport.h"
#include "kestrix/common/scope_guard.h"
#include "kestrix/servers/gamemgr/game_sql.h"
#include "platform/text.h"

namespace kestrix {

namespace {

// Also the size that the per-statement gid limit assumes: (65536 - 48) / 8 allows 8186 rows in a
// reply.
constexpr int kReplyCapacity = 65536;
constexpr int kFailuresPerLogLine = 60;

// Replies refused by the server, counted for the whole process: one log line per 60.
bool countRefusedReply() {
  static std::mutex mutex;
  static int failures = 0;
  std::lock_guard<std::mutex> lock(mutex);
  // Refusals 1 to 59 are silent; the 60th resets the count and gives the log line.
  if (++failures < kFailuresPerLogLine) return false;
  failures = 0;
  return true;
}

// Bounds the length announced by the server: at least a header and at most the buffer, so a wrong
// totalLength cannot lead the readers past the received memory.
size_t replyLength(const std::vector<uint8_t>& reply) {
  return std::clamp<size_t>(PkgHeader::parse(reply.data()).totalLength, kPkgHeaderSize, reply.size());
}

}  // namespace

void GetGameLastClickTimes(const std::list<uint32_t>& gids, std::map<uint32_t, uint32_t>& out,
                           const GameMgrSettings& settings) {
  if (gids.empty()) return;
  const std::string ip = settings.GameServerIp();
  if (ip.empty()) return;
  TcpSocket socket = ConnectTcp(ip, settings.menuServerPort, settings.connectSeconds);
  if (socket == kInvalidSocket) {
    kxlog()->info("get last click time failed,connect svr err");
    return;
  }
  // Covers the early returns below as well as an exception, so the socket is closed on each way
  // out.
  ScopeGuard closeSocket([&] { CloseTcp(socket); });
  try {
    vyr_msg::trovgamemgr::publicmsg::getgamelastclicktime_req request;
    for (uint32_t gid : gids) request.add_gids(gid);
    // The buffer has to hold the message and what precedes it: the header and the four bytes in
    // front of a message in the body.
    std::vector<uint8_t> package(request.ByteSizeLong() + 44, 0);
    CPkgHelper pkg(package.data(), package.size(), CMD_GETGAMELASTCLICKTIME, PkgSubCommand(CMD_GETGAMELASTCLICKTIME));
    pkg.setMagic(kPkgMagicRyv, kPkgVersionRyv);
    pkg.PushMessage(request);
    std::vector<uint8_t> reply(kReplyCapacity, 0);
    const int rc = SendAndReceivePackage(socket, pkg.data(), int(pkg.length()), reply.data(), int(reply.size()),
                                         settings.Transport(nullptr));
    if (rc != 0) {
      kxlog()->info("get last click time failed,send req failed,err={}", rc);
      return;
    }
    if (PkgHeader::parse(reply.data()).status != 0) {
      if (countRefusedReply()) kxlog()->info("get last click time failed");
      return;
    }
    PackageReader reader(reply.data(), replyLength(reply));
    vyr_msg::trovgamemgr::publicmsg::getgamelastclicktime_resp response;
    if (!reader.ReadMessage(response)) throw std::runtime_error("reply does not parse");
    // Entries are added or overwritten one by one; gids that the reply leaves out keep what the
    // caller had.
    for (const auto& entry : response.datas()) out[entry.gid()] = entry.time();
  } catch (const std::exception& e) {
    kxlog()->info("get last click time exception");
    kxlog()->debug("get last click time: {}", e.what());
  }
}

void GetGameSvrClicks(TrovGameMgrSrv& client, const std::list<uint32_t>& gids, std::map<uint32_t, uint32_t>& out) {
  out.clear();
  if (gids.empty()) return;
  const GameMgrSettings& settings = client.settings();
  auto& cache = client.clickCache_;
  const int64_t now = settings.Now();
  // The cache serves while its age is at most clickCacheSeconds: with 7200 an age of 7200 is still
  // a hit and 7201 refreshes. An empty cache refreshes at any age, so a failed refresh is tried
  // again on the next call.
  if (!(now - client.lastClickRefresh_ <= settings.clickCacheSeconds && !cache.empty())) {
    cache.clear();
    client.lastClickRefresh_ = now;
    const std::string ip = settings.GameServerIp();
    if (ip.empty()) return;
    TcpSocket socket = ConnectTcp(ip, settings.menuDbPort, settings.connectSeconds);
    if (socket == kInvalidSocket) {
      kxlog()->info("get last click failed2\uFF0Csocket err");
      return;
    }
    const TransportTiming timing = settings.Transport(nullptr);
    std::vector<uint8_t> reply(kReplyCapacity);
    for (const std::string& statement : BuildSvrClickQueries(gids)) {
      const std::vector<uint8_t> request =
          BuildSqlTextPackage(kPkgMagicRyv, kPkgVersionRyv, CMD_DB_QUERY_TEXT, platform::utf8ToUtf16(statement));
      // The buffer is reused for each statement, so it is cleared to keep an earlier reply's bytes
      // out of this one.
      std::fill(reply.begin(), reply.end(), 0);
      if (SendAndReceivePackage(socket, request.data(), int(request.size()), reply.data(), int(reply.size()), timing) !=
          0)
        break;  // the connection is unusable
      // A refused statement leaves the connection usable, so the remaining ones are still sent,
      // unlike after a failed exchange.
      if (PkgHeader::parse(reply.data()).status != 0) continue;
      try {
        QueryReply q(reply.data(), replyLength(reply));
        if (q.columns() != 2) continue;
        // Rows are gathered aside first. If the reply breaks off halfway, the exception skips the
        // copy and none of its rows enter the cache.
        std::map<uint32_t, uint32_t> read;
        for (uint32_t row = 0; row < q.rows(); ++row) {
          const uint32_t gid = q.ReadInteger();
          read[gid] = q.ReadInteger();
        }
        for (const auto& [gid, clicks] : read) cache[gid] = clicks;
      } catch (const std::out_of_range&) {
        // An unreadable reply adds nothing.
      }
    }
    CloseTcp(socket);
  }
  // Copies from the cache even after a partly failed refresh; gids it lacks are left out of the
  // result.
  for (uint32_t gid : gids)
    if (auto it = cache.find(gid); it != cache.end()) out[gid] = it->second;
}

}  // namespace kestrix
