/*
 * Sends SQL texts and game rows to the service as packages and reads the replies. Run does the
 * core work: it takes a connection from the pool, exchanges one package, puts the connection back
 * and sorts the reply into an Outcome. Query and the queue thread reach it through QueryOn, which
 * turns exceptions into -1, while WriteGame calls it directly because it must tell a refusal from
 * an empty result. One stop event is shared by the queue thread and the pool, so Shutdown sets it
 * before it joins or closes anything.
 */
#include "kestrix/servers/r7625/cdb_mgr.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "kestrix/catalogue/lifetime/process_objects.h"
#include "kestrix/common/log.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_header.h"
#include "kestrix/common/net/pkg_helper.h"
#include "kestrix/common/net/query_reply.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/servers/r7625/r7625_sql.h"
#include "platform/event.h"
#include "platform/text.h"
#include "platform/timing_file.h"
#include "platform/waitable.h"

namespace kestrix {

namespace {

constexpr const char* kTimingSection = "servers";
constexpr uint32_t kIconBodyTag = 3;

std::mutex gConfigMutex;
// Read once, when Instance() builds the client; a Configure() after that does not change the
// running client.
std::optional<R7625Settings> gConfigured;
// Lets ShutdownIfBuilt look for the client without calling Instance(), which would build it.
std::atomic<CDBmgr*> gInstance{nullptr};
std::atomic<int> gUsed{0};

PackagePoolSettings poolSettings(const R7625Settings& s) {
  PackagePoolSettings p;
  p.ip = s.ip;
  p.port = s.port;
  p.magic = kPkgMagicGkp;
  p.version = kPkgVersionGkp;
  p.heartbeatReplyCapacity = CDBmgr::kBufferSize;
  p.trimToPoolSize = false;
  p.heartbeatMs = s.heartbeatMs;
  p.connectSeconds = s.connectSeconds;
  p.transportWaitMs = s.transportWaitMs;
  p.transportQuietWaits = s.transportQuietWaits;
  p.stopCheckMs = s.stopCheckMs;
  p.passEnds = s.appExiting;
  return p;
}

}  // namespace

// Each built-in default is handed over as the fallback value. The address, the port and
// queueWaitMs are not read here and keep their defaults.
R7625Settings R7625Settings::FromTimingFile() {
  R7625Settings s;
  s.heartbeatMs = platform::timingValue(kTimingSection, "r7625_heartbeat_ms", s.heartbeatMs);
  s.connectSeconds = int(platform::timingValue(kTimingSection, "r7625_connect_seconds", uint32_t(s.connectSeconds)));
  s.transportWaitMs = int(platform::timingValue(kTimingSection, "transport_wait_ms", uint32_t(s.transportWaitMs)));
  s.transportQuietWaits =
      int(platform::timingValue(kTimingSection, "transport_quiet_waits", uint32_t(s.transportQuietWaits)));
  s.stopCheckMs = int(platform::timingValue(kTimingSection, "stop_check_ms", uint32_t(s.stopCheckMs)));
  return s;
}

void CDBmgr::Configure(R7625Settings settings) {
  std::lock_guard<std::mutex> lock(gConfigMutex);
  gConfigured = std::move(settings);
}

CDBmgr& CDBmgr::Instance() {
  gUsed.store(1);
  // The static initializer runs once even when several threads arrive together; the others wait
  // until the client is built.
  static CDBmgr* const instance = [] {
    R7625Settings settings;
    {
      // The lock covers just the copy of the settings, so it is already free when the constructor
      // starts threads.
      std::lock_guard<std::mutex> lock(gConfigMutex);
      settings = gConfigured ? *gConfigured : R7625Settings::FromTimingFile();
    }
    // Never destroyed: a caller that comes after the end still finds a stopped client.
    auto* client = new CDBmgr(std::move(settings));
    gInstance.store(client);
    RegisterShutdown(ShutdownStage::ServerClients, "CDBmgr", [client](bool release) { client->Shutdown(release); });
    return client;
  }();
  return *instance;
}

// Reading and clearing are one atomic step, so two callers cannot both take the same use.
bool CDBmgr::TakeUsed() { return gUsed.exchange(0) != 0; }

bool CDBmgr::ShutdownIfBuilt() {
  CDBmgr* client = gInstance.load();
  if (!client) return false;
  client->Shutdown();
  return true;
}

// stop_ is declared before pool_ and so exists when the pool receives it. It is a manual-reset
// event because one set must reach several waits and stay visible to later isSet() checks;
// queueEvent_ resets itself after waking the queue thread.
CDBmgr::CDBmgr(R7625Settings settings)
    : settings_(std::move(settings)),
      stop_(std::make_shared<platform::Event>(platform::EventReset::Manual)),
      queueEvent_(std::make_shared<platform::Event>(platform::EventReset::Auto)),
      pool_(poolSettings(settings_), stop_) {
  queueThread_ = platform::Thread([this] { QueueThread(); }, "r7625-queue");
  pool_.StartHeartbeats();
}

CDBmgr::~CDBmgr() { Shutdown(); }

CDBmgr::Result CDBmgr::Run(std::string_view sql, std::vector<std::u16string>* values, bool watchStop) {
  Result r;
  // Cleared before any early return, so a caller never mistakes rows of an earlier query for this
  // one's.
  if (values) values->clear();
  if (sql.empty()) return r;
  const std::u16string text = platform::utf8ToUtf16(sql);
  // The limit is (65536 - 46) / 2 = 32745 units: 2 * 32745 + 46 fills the 65,536 bytes exactly.
  if (text.size() > kMaxStatementUnits) {
    kxlog()->error("[into db] statement too long, units: {}", text.size());
    r.outcome = Outcome::Transport;
    r.rows = -1;
    return r;
  }
  TcpSocket socket = pool_.GetSocket();
  const std::vector<uint8_t> request = BuildSqlTextPackage(kPkgMagicGkp, kPkgVersionGkp, CMD_DB_QUERY_TEXT, text);
  const std::unique_ptr<uint8_t[]> reply(new uint8_t[kBufferSize]);
  // Without a socket the exchange is not tried. After a failed exchange the socket is not put
  // back, so no later caller can pick up a connection in an unknown state.
  if (socket < 0 ||
      pool_.Exchange(socket, request.data(), int(request.size()), reply.get(), kBufferSize, watchStop) != 0) {
    r.outcome = Outcome::Transport;
    r.rows = -1;
    return r;
  }
  // Put back before the reply is examined, so neither a refusal nor an exception from the reader
  // costs the pool a connection.
  pool_.PutSocket(socket);
  const PkgHeader header = PkgHeader::parse(reply.get());
  // rows stays 0 here: callers that look at rows alone see a refusal as "no rows", and -1 keeps
  // meaning a transport failure.
  if (header.status != 0) {
    kxlog()->warn("[into db] statement refused, status: {}", header.status);
    r.outcome = Outcome::Refused;
    r.status = header.status;
    return r;
  }
  // The transport delivered exactly the declared package (a length below the header reads as
  // the header alone).
  const size_t length = std::clamp<size_t>(header.totalLength, kPkgHeaderSize, kBufferSize);
  const int32_t rows = ReadQueryTextValues(reply.get(), length, values);
  // A negative count is folded into Empty with 0 rows, so it cannot be confused with the -1 of a
  // failed exchange.
  if (rows <= 0) {
    if (values) values->clear();
    return r;
  }
  r.outcome = Outcome::Rows;
  r.rows = rows;
  return r;
}

int CDBmgr::QueryOn(std::string_view sql, std::vector<std::u16string>* values, bool watchStop) {
  try {
    // The reader may have filled part of the list before it threw, hence the clearing in the
    // handler.
    return Run(sql, values, watchStop).rows;
  } catch (const std::exception& e) {
    // A reply the reader cannot follow is the server's fault, never a reason to end a thread.
    if (values) values->clear();
    kxlog()->error("[into db] query reply unreadable: {}", e.what());
    return -1;
  }
}

int CDBmgr::Query(std::string_view sql, std::vector<std::u16string>* values) { return QueryOn(sql, values, false); }

int CDBmgr::Exec(const void* package, int length) {
  TcpSocket socket = pool_.GetSocket();
  if (socket < 0) return -1;
  const std::unique_ptr<uint8_t[]> reply(new uint8_t[kBufferSize]);
  if (pool_.Exchange(socket, package, length, reply.get(), kBufferSize, false) != 0) return -1;
  pool_.PutSocket(socket);
  return 0;
}

void CDBmgr::QueueStatement(std::string sql) {
  if (stop_->isSet()) {
    kxlog()->warn("[into db] client stopped, statement not queued: {}", sql);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back(std::move(sql));
  }
  // Set after the lock is released, so the woken thread does not run straight into a held mutex.
  queueEvent_->set();
}

size_t CDBmgr::QueuedStatements() const {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return queue_.size();
}

bool CDBmgr::WaitQueueIdle(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  // Both conditions are needed: the queue is already empty while its last statement is still being
  // exchanged. A stop ends the wait too, and the result then tells whether work was left.
  queueIdle_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return (queue_.empty() && !statementRunning_) || stop_->isSet(); });
  return queue_.empty() && !statementRunning_;
}

void CDBmgr::QueueThread() {
  for (;;) {
    // Object 0 is the stop and object 1 the queue event. A timeout just waits again; any other
    // result ends the thread.
    const uint32_t w = platform::waitForMultiple({stop_.get(), queueEvent_.get()}, false, settings_.queueWaitMs);
    if (w == platform::kWaitTimeout) continue;
    if (w != platform::kWaitObject0 + 1) return;
    // Several sets of the auto-reset event may collapse into one wake, so each wake drains the
    // whole queue.
    for (;;) {
      if (stop_->isSet()) return;
      std::string sql;
      {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (queue_.empty()) break;
        sql = std::move(queue_.front());
        queue_.pop_front();
        // Set under the same lock as the pop, so WaitQueueIdle cannot see an empty queue and no
        // running statement in between.
        statementRunning_ = true;
      }
      // Watching the stop lets Shutdown cut a pending exchange instead of waiting for the
      // service's answer.
      QueryOn(sql, nullptr, true);
      std::lock_guard<std::mutex> lock(queueMutex_);
      statementRunning_ = false;
      queueIdle_.notify_all();
    }
  }
}

// Runs its statements one after another without a transaction: when a later step fails, rows
// written earlier stay in the tables although the result is false. The caller's row is changed
// too, in CID and gfirstdowntime.
bool CDBmgr::WriteGame(const std::shared_ptr<dbformat>& row) {
  if (!row) return false;
  try {
    dbformat& g = *row;
    if (g.gfirstdowntime == 0) g.gfirstdowntime = g.gupdatetime;

    Result r = Run(BuildClassQuery(), nullptr);
    if (r.rows < 0) {
      kxlog()->warn("[into db] can't query class.");
      return false;
    }
    // A refused class query also has 0 rows and therefore selects the fallback id.
    CopyDbFormatText(g.CID, platform::utf8ToUtf16(r.rows > 0 ? kPreferredClassId : kFallbackClassId));

    r = Run(BuildGameQuery(g.gid), nullptr);
    if (r.rows < 0) {
      kxlog()->warn("[into db] can't query game.");
      return false;
    }
    const bool existing = r.rows > 0;
    // A successful write normally returns no rows, so Empty is fine here; checking rows < 0 alone
    // would miss a refusal, whose rows is 0.
    r = Run(existing ? BuildGameUpdate(g) : BuildGameInsert(g), nullptr);
    // The game's own row decides: a refused or lost INSERT/UPDATE is no written game.
    if (r.outcome == Outcome::Refused || r.outcome == Outcome::Transport) {
      kxlog()->warn("[into db] can't write game, gid: {}, status: {}", g.gid, r.status);
      return false;
    }

    std::vector<std::u16string> areas;
    r = Run("SELECT AID FROM tPcArea", &areas);
    if (r.rows < 0) {
      kxlog()->warn("[into db] can't query area.");
      return false;
    }
    for (const std::u16string& area : areas) {
      // Only a transport failure stops the loop; a refused insert has 0 rows and the next area
      // follows.
      if (Run(BuildRunTypeInsert(g.gid, area), nullptr).rows < 0) {
        kxlog()->warn("[into db] can't insert runtype.");
        return false;
      }
    }

    if (const auto icon = GameIconPath(g)) {
      std::vector<uint8_t> buffer(kBufferSize);
      CPkgHelper pkg(buffer.data(), buffer.size(), CMD_GAME_ICON, PkgSubCommand(CMD_GAME_ICON));
      pkg.PushU32(kIconBodyTag);
      pkg.PushU32(g.gid);
      pkg.PushSqlText(*icon);
      // The result is ignored: the game counts as written even when its icon package is not
      // delivered.
      Exec(pkg.data(), int(pkg.length()));
    } else {
      kxlog()->warn("[into db] icon path too long, icon not sent, gid: {}", g.gid);
    }
    kxlog()->info("[into db]game: {}, {}.", g.gid, WideToUtf8(DbFormatText(g.gname)));
    return true;
  } catch (const std::exception&) {
    kxlog()->warn("[into db] unknown error.");
    return false;
  }
}

// Calls are serialized by shutdownMutex_; a later one finds no thread to join but still closes
// connections pooled since.
void CDBmgr::Shutdown(bool dropQueued) {
  std::lock_guard<std::mutex> lock(shutdownMutex_);
  const bool running = queueThread_.joinable();
  stop_->set();
  if (queueThread_.joinable()) queueThread_.join();
  // Counted after the join, when the queue thread can no longer hold a connection, and before
  // Stop() empties the pool.
  const size_t pooled = pool_.IdleSockets().size();
  pool_.Stop();
  size_t dropped = 0;
  if (dropQueued) {
    std::lock_guard<std::mutex> queueLock(queueMutex_);
    dropped = queue_.size();
    queue_.clear();
  }
  {
    // Taking the lock after the stop was set means a waiter in WaitQueueIdle has either seen the
    // stop or is already waiting for this notification.
    std::lock_guard<std::mutex> queueLock(queueMutex_);
    statementRunning_ = false;
    queueIdle_.notify_all();
  }
  if (running)
    kxlog()->info("[into db] client shut down, threads ended, sockets closed: {}, statements dropped: {}", pooled,
                  dropped);
  else
    kxlog()->info("[into db] client already shut down, sockets closed: {}", pooled);
}

}  // namespace kestrix
