/*
 * Stores games in a remote database and tells a list of servers about additions and deletions.
 * Adding a game runs the retried statements first, queues the final ones, and then, if configured,
 * builds packages and broadcasts them. A broadcast reads the server addresses from a second
 * database and sends the same immutable packages to each server in parallel. One stop event is
 * shared by the retry pauses and the transfers, so a single Stop cuts all of them short.
 */
#include "kestrix/servers/gamemgr/trov_game_mgr_srv.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>

#include <fmt/format.h>
#include <tbb/parallel_for_each.h>
#include <tbb/task_arena.h>

#include "kestrix/catalogue/lifetime/diskless_server_version.h"
#include "kestrix/common/game_server.h"
#include "kestrix/common/log.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_header.h"
#include "kestrix/common/net/pkg_helper.h"
#include "kestrix/common/settings.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/servers/gamemgr/game_sql.h"
#include "platform/event.h"
#include "platform/timing_file.h"
#include "platform/win_error.h"
#include "protobuf/d9929.pb.h"

namespace kestrix {

namespace {

constexpr int kNotifyReplyCapacity = 40;
constexpr size_t kDescriptionBytes = 1023;  // the log descriptions' buffers hold 1,024 bytes

// A log description, cut like the fixed buffer it was formatted into (never inside a character).
template <typename... Args>
std::string describe(fmt::format_string<Args...> format, Args&&... args) {
  std::string text = fmt::format(format, std::forward<Args>(args)...);
  if (text.size() > kDescriptionBytes) {
    // text[cut] is the first byte to be dropped. If it is a UTF-8 continuation byte, the cut moves
    // back to the character's lead byte: a three-byte character at 1022 to 1024 is dropped whole
    // and 1022 bytes remain.
    size_t cut = kDescriptionBytes;
    while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

// Copies just the used length out of the caller's larger buffer, so the package outlives that
// buffer. Being const and shared, one copy can serve all parallel sends.
std::shared_ptr<const BuiltPackage> finish(const CPkgHelper& pkg) {
  return std::make_shared<const BuiltPackage>(pkg.data(), pkg.data() + pkg.length());
}

// Used for log lines only; a package too short for a header reports 0 instead of being parsed.
uint32_t commandOf(const BuiltPackage& p) {
  return p.size() >= kPkgHeaderSize ? PkgHeader::parse(p.data()).command : 0;
}

}  // namespace

// Each lookup is handed the member's present value, so the defaults live in the struct alone.
GameMgrSettings GameMgrSettings::FromTimingFile() {
  GameMgrSettings s;
  s.retryWaitMs = platform::timingValue("servers", "gamemgr_retry_wait_ms", s.retryWaitMs);
  s.clickCacheSeconds = platform::timingValue("servers", "gamemgr_click_cache_seconds", uint32_t(s.clickCacheSeconds));
  s.connectSeconds = int(platform::timingValue("servers", "remotedb_connect_seconds", uint32_t(s.connectSeconds)));
  s.db = RemoteDbTiming::FromTimingFile();
  return s;
}

int64_t GameMgrSettings::Now() const { return now ? now() : int64_t(std::time(nullptr)); }

std::string GameMgrSettings::GameServerIp() const { return gameServerIp ? gameServerIp() : GetGameServerIp(); }

TransportTiming GameMgrSettings::Transport(std::shared_ptr<platform::Event> stop) const {
  TransportTiming t;
  t.waitMs = db.transportWaitMs;
  t.quietWaits = db.transportQuietWaits;
  t.stopCheckMs = db.stopCheckMs;
  t.stop = std::move(stop);
  return t;
}

std::string ServerAddressText(uint32_t address) {
  in_addr a{};
  std::memcpy(&a.s_addr, &address, sizeof address);  // the column holds the address's bytes as stored
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

uint32_t ServerAddressValue(const std::string& dotted) {
  in_addr a{};
  if (inet_pton(AF_INET, dotted.c_str(), &a) != 1) return 0;
  uint32_t v;
  std::memcpy(&v, &a.s_addr, sizeof v);
  return v;
}

std::shared_ptr<TrovGameMgrSrv> TrovGameMgrSrv::MakeShared(GameMgrSettings settings) {
  return std::make_shared<TrovGameMgrSrv>(std::move(settings));
}

// The parameter has been moved from by the time the body runs, so the clients must be built from
// settings_.
TrovGameMgrSrv::TrovGameMgrSrv(GameMgrSettings settings)
    : settings_(std::move(settings)), stop_(std::make_shared<platform::Event>(platform::EventReset::Manual)) {
  gameDb_ = std::make_shared<RemoteDbUtil>(settings_.gameDbIp, settings_.gameDbPort, settings_.db);
  serverDb_ = std::make_shared<RemoteDbUtil>(settings_.serverDbIp, settings_.serverDbPort, settings_.db);
}

TrovGameMgrSrv::~TrovGameMgrSrv() { Stop(); }

// The event is manual-reset and is never reset here, so it releases every waiting thread and makes
// each later pause return at once. Setting it first lets retry loops end while the clients are
// being stopped.
void TrovGameMgrSrv::Stop() {
  stop_->set();
  gameDb_->Stop();
  serverDb_->Stop();
}

bool TrovGameMgrSrv::pause() const { return stop_->wait(settings_.retryWaitMs); }

bool TrovGameMgrSrv::AddGame(const dbformat& game) {
  try {
    if (!UpsertGame(game)) return false;
    if (GetConfigInt("config", "nodesync", 0) != 0) SendManualAdd(game);
    kxlog()->info("[into db]game: {}, {}.", game.gid, WideToUtf8(DbFormatText(game.gname)));
    return true;
  } catch (...) {
    kxlog()->warn("[into new db] unknown error.");
    return false;
  }
}

// Ends with the row written by queued statements, so true means that the game could be looked up
// and its statements were queued, not that they have run.
bool TrovGameMgrSrv::UpsertGame(const dbformat& game) {
  const uint32_t gid = game.gid;
  // A result of 0 or more ends the loop. pause() is reached only after a failure, and ends it too
  // when a stop came; otherwise three failures cost three pauses, 300 ms by default.
  for (int pass = 0; pass < 3; ++pass) {
    if (gameDb_->ExecuteWithRetry(BuildGameUpsertSql(game), describe("try update game on conflict,gid={}", gid),
                                  kOpInsert, true) >= 0 ||
        pause())
      break;
  }
  if (IsGreaterThan23946()) {
    for (int pass = 0; pass < 3; ++pass) {
      // The time is taken anew for each pass, and the record's flag is built from that same value.
      // An existing record stays as it is, because the statement is an insert or ignore.
      const uint64_t t = uint64_t(settings_.Now());
      if (gameDb_->ExecuteWithRetry(BuildLocalClickSql(gid, t), describe("try init game click record,gid={}", gid),
                                    kOpInsert, true) >= 0 ||
          pause())
        break;
    }
  }
  // Below 0 the query failed, 0 means no such row, and more means it exists. After a successful
  // upsert the UPDATE is therefore the usual case; the INSERT covers an upsert that failed
  // although the database answers now.
  const int found = gameDb_->ExecuteWithRetry(fmt::format("SELECT gid FROM tgamelist WHERE gid={}", gid),
                                              describe("query game({}) fail when update", gid), kOpQuery, true);
  if (found < 0) return false;
  if (found < 1)
    gameDb_->Enqueue(BuildGameInsertSql(game), describe("to insert new game,game={}", gid), kOpInsert);
  else
    gameDb_->Enqueue(BuildGameUpdateSql(game), describe("to update game when it existed,game={}", gid), kOpUpdate);
  // Neither statement above carries these three columns. This one is an UPDATE, which needs the
  // row, so it is queued after the INSERT.
  gameDb_->Enqueue(BuildGameExtrasSql(game),
                   describe("update game,p1={},p2={},p3={},p4={}", WideToUtf8(DbFormatText(game.galias)),
                            WideToUtf8(DbFormatText(game.gprogress)), WideToUtf8(DbFormatText(game.gconfig)), gid),
                   kOpUpdate);
  return true;
}

void TrovGameMgrSrv::UpdateDownPath(uint32_t gid, const std::u16string& path) {
  gameDb_->Enqueue(BuildDownPathSql(gid, path), describe("update downpath,path={},gid={}", WideToUtf8(path), gid),
                   kOpUpdate);
}

// Both packages go into one Broadcast call, so each server gets the entry before the notification,
// on the same connection.
void TrovGameMgrSrv::SendManualAdd(const dbformat& game) {
  d9929::UPDATE_MANUAL_ADD_DB_req message;
  d9929::UPDATE_MANUAL_ADD_DB_req_db* entry = message.add_vdb();
  entry->set_gid(game.gid);
  entry->set_downpath(WideToUtf8(DbFormatText(game.gsvrpath)));
  // Measured only after all fields are set, because the buffers must hold the finished message.
  const size_t capacity = message.ByteSizeLong() + 88;
  std::vector<uint8_t> first(capacity, 0), second(capacity, 0);
  CPkgHelper add(first.data(), capacity, CMD_UPDATE_MANUAL_ADD_DB, PkgSubCommand(CMD_UPDATE_MANUAL_ADD_DB));
  add.setMagic(kPkgMagicRyv, kPkgVersionRyv);
  try {
    add.PushMessage(message);
  } catch (const std::exception& e) {
    // Caught here so that AddGame still reports success for a game that is already stored; neither
    // package is sent.
    kxlog()->warn("manual add not sent, gid={}: {}", game.gid, e.what());
    return;
  }
  CPkgHelper notify(second.data(), capacity, CMD_UPDATE_MANUAL_NOTIFY, PkgSubCommand(CMD_UPDATE_MANUAL_NOTIFY));
  notify.setMagic(kPkgMagicRyv, kPkgVersionRyv);
  Broadcast({finish(add), finish(notify)});
}

// An exception from PushMessage reaches the caller here, unlike in SendManualAdd.
void TrovGameMgrSrv::BroadcastDeleteGame(uint32_t gid, bool deleteFiles) {
  uint8_t buffer[512] = {};
  CPkgHelper pkg(buffer, sizeof buffer, CMD_SM_DELETEGAME, PkgSubCommand(CMD_SM_DELETEGAME));
  pkg.setMagic(kPkgMagicRyv, kPkgVersionRyv);
  d9929::COM_SM_DELETEGAME_req message;
  message.set_gid(gid);
  message.set_delfiles(deleteFiles);
  message.set_delfrommg(true);
  pkg.PushMessage(message);
  Broadcast({finish(pkg)});
}

// Adds to out without clearing it. An empty result is retried like an error, so with no enabled
// server all three tries are used and err=0 is logged.
void TrovGameMgrSrv::GetServerIps(std::set<uint32_t>& out) {
  int n = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::vector<uint32_t> ips;
    n = serverDb_->QueryIds("SELECT [ip] FROM [tServerIpMng] WHERE [enable]=1", &ips);
    if (n > 0) {
      out.insert(ips.begin(), ips.end());
      return;
    }
    if (pause()) break;
  }
  kxlog()->info("get all svr fail,err={}", n);
}

void TrovGameMgrSrv::Broadcast(const PackageList& packages) {
  if (packages.empty()) return;
  std::set<uint32_t> servers;
  GetServerIps(servers);
  if (servers.empty()) {
    for (const auto& p : packages) kxlog()->info("broadcast msg err,cmd={}", commandOf(*p));
    return;
  }
  // The vector supplies the count for the arena, which gets one slot per server up to 64: 3
  // servers get 3 slots, 200 servers share 64.
  const std::vector<uint32_t> list(servers.begin(), servers.end());
  // Each task blocks on its server for seconds: an arena of their own, isolated, so that the
  // waiting caller never picks up another broadcast's blocked task meanwhile.
  tbb::task_arena arena(int(std::min<size_t>(list.size(), 64)));
  // execute returns only when the loop is done, which is why the tasks may capture packages and
  // the list by reference.
  arena.execute([&] {
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for_each(list.begin(), list.end(), [&](uint32_t address) {
        // An exception leaving the task would make oneTBB cancel the servers not yet started and
        // rethrow in the caller, so it ends here and costs one server only.
        try {
          SendToServer(address, packages);
        } catch (const std::exception& e) {
          kxlog()->warn("notify svr {} failed: {}", ServerAddressText(address), e.what());
        }
      });
    });
  });
}

void TrovGameMgrSrv::SendToServer(uint32_t address, const PackageList& packages) {
  // Tasks that start after a stop leave before connecting, so a long list drains quickly.
  if (stop_->isSet()) return;
  const std::string text = ServerAddressText(address);
  TcpSocket s = ConnectTcp(text, settings_.menuServerPort, settings_.connectSeconds);
  if (s == kInvalidSocket) {
    kxlog()->info("notify all fail,err={}", platform::errnoToWinsock(errno));
    return;
  }
  const TransportTiming timing = settings_.Transport(stop_);
  // A failed package is logged and the next one is still tried on the same connection. The reply's
  // content is not looked at; only the return code counts.
  for (const auto& p : packages) {
    uint8_t reply[kNotifyReplyCapacity];
    const int rc = SendAndReceivePackage(s, p->data(), int(p->size()), reply, sizeof reply, timing);
    if (rc != 0) kxlog()->info("notify svr failed,ip={},cmd={},err={}", text, commandOf(*p), rc);
  }
  CloseTcp(s);
}

}  // namespace kestrix
