/*
 * Runs the sync as a loop of passes on one thread: wait, connect if needed, write progress, take
 * requests, write the summary. Every package goes through sendExtern, which turns the link's
 * result into a Sent that the steps check for transport failure first and for the peer's status
 * second. What the thread uses sits in a shared State, so it can outlive the ExternTableSync that
 * started it. The steps look at the stop event between exchanges and return early, and the owner's
 * accessors share just two fields with them, under a mutex.
 */
#include "kestrix/servers/extsync/extern_table_sync.h"

#include <ctime>
#include <exception>
#include <mutex>
#include <set>
#include <stdexcept>

#include "include/libsqlite/sqlite.pb.h"
#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/lifetime/diskless_server_version.h"
#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/common/c_number.h"
#include "kestrix/common/game_server.h"
#include "kestrix/common/log.h"
#include "kestrix/common/net/package_link.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_helper.h"
#include "kestrix/common/settings.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/servers/extsync/download_requests.h"
#include "kestrix/servers/extsync/extern_sql.h"
#include "platform/event.h"
#include "platform/timing_file.h"

namespace kestrix {

// Each default is passed as its own fallback, so a value absent from the timing file keeps the
// number in the struct. The fields not read here, such as requestFreshSeconds, keep their
// defaults.
ExtSyncTiming ExtSyncTiming::FromTimingFile() {
  ExtSyncTiming t;
  t.passMs = platform::timingValue("servers", "extsync_pass_ms", t.passMs);
  t.port = uint16_t(platform::timingValue("servers", "extsync_port", t.port));
  t.connectSeconds = int(platform::timingValue("servers", "extsync_connect_seconds", uint32_t(t.connectSeconds)));
  t.stopWaitMs = platform::timingValue("servers", "extsync_stop_wait_ms", t.stopWaitMs);
  t.transportWaitMs = int(platform::timingValue("servers", "extsync_transport_wait_ms", uint32_t(t.transportWaitMs)));
  t.transportQuietWaits =
      int(platform::timingValue("servers", "extsync_transport_quiet_waits", uint32_t(t.transportQuietWaits)));
  return t;
}

struct ExternTableSync::State {
  State(ExtSyncServices s, ExtSyncTiming t)
      : services(std::move(s)),
        timing(t),
        stop(std::make_shared<platform::Event>(platform::EventReset::Manual)),
        link(t.port, t.connectSeconds,
             {.waitMs = t.transportWaitMs, .quietWaits = t.transportQuietWaits, .stop = stop, .stopCheckMs = t.stopCheckMs},
             ExternTableSync::kReplyCapacity) {}

  ExtSyncServices services;
  const ExtSyncTiming timing;
  // Declared before link because members are initialised in declaration order and the link's
  // options copy this pointer. Manual reset keeps the event set for every later check until
  // Start() resets it.
  const std::shared_ptr<platform::Event> stop;
  PackageLink link;
  uint32_t connectFailures = 0;
  uint32_t latestUpdate = 0;
  // Starting at 0 makes the first pass query at once, as the current time is far more than
  // latestQuerySeconds past 1970.
  int64_t latestQueryTime = 0;
  int64_t lastInfosAttempt = -1;  // -1: none yet

  mutable std::mutex mutex;  // the two fields below, for the owner's accessors
  std::string lastConfigs;
  std::list<uint32_t> progressGids;
};

namespace {

using State = ExternTableSync::State;
constexpr int kReplyCapacity = ExternTableSync::kReplyCapacity;

bool stopped(const State& s) { return s.stop->isSet(); }
int64_t now(const State& s) { return s.services.now ? s.services.now() : int64_t(std::time(nullptr)); }
std::string serverIp(const State& s) { return s.services.gameServerIp ? s.services.gameServerIp() : GetGameServerIp(); }

bool connect(State& s) { return s.link.Connect(serverIp(s)); }

struct Sent {
  bool ok = false;
  uint32_t status = 0;
  bool overflow = false;  // the reply announced more than the buffer holds
  size_t length = 0;
};

// One exchange on the connection; a failure drops the connection. No exchange starts once the
// stop event is set (the transport answers that at once), so a stopping owner sees no more writes.
Sent sendExtern(State& s, const uint8_t* package, size_t length, uint32_t command, const std::string& sql) {
  Sent out;
  const int rc = s.link.Exchange(package, length);
  ExtSyncExchange seen{command, sql, rc, 0};
  if (rc != 0) {
    // A length beyond the buffer is a reply too large, not a peer gone.
    out.overflow = rc == -1 && s.link.Overflowed();
    kxlog()->error("execute sql err");
  } else {
    out.ok = true;
    out.status = s.link.Status();
    out.length = s.link.Length();
    seen.status = out.status;
  }
  // Called for failed exchanges too, on the thread that runs the pass, so a slow callback holds up
  // the sync.
  if (s.services.onExchange) s.services.onExchange(seen);
  return out;
}

Sent sendSqlText(State& s, uint32_t command, const std::u16string& sql) {
  const std::vector<uint8_t> package = BuildSqlTextPackage(kPkgMagicRyv, kPkgVersionRyv, command, sql);
  return sendExtern(s, package.data(), package.size(), command, WideToUtf8(sql));
}

Sent sendDml(State& s, const std::string& sql) {
  // The request is built inside this buffer, which therefore has to live until sendExtern returns.
  std::vector<uint8_t> buffer(kReplyCapacity);
  CPkgHelper package(buffer.data(), buffer.size(), CMD_DB_DML, PkgSubCommand(CMD_DB_DML));
  package.setMagic(kPkgMagicRyv, kPkgVersionRyv);
  vyr_msg::libsqlite::sqlite::CMD_DB_DML_request request;
  request.set_sql(sql);
  package.PushMessage(request);
  return sendExtern(s, package.data(), package.length(), CMD_DB_DML, sql);
}

void writeProgress(State& s) {
  if (!s.link.Connected() && !connect(s)) {
    kxlog()->info("write pgdata error,no service");
    return;
  }
  if (stopped(s)) return;
  std::vector<kcore::TaskProgress> records;
  s.services.tasks->GetTaskProgressList(records, ExternTableSync::kMaxProgressRecords);
  if (records.empty()) return;
  // The limit is applied again here in case the task source hands over more than it was asked for;
  // the sequence ranges count on it.
  if (records.size() > ExternTableSync::kMaxProgressRecords) records.resize(ExternTableSync::kMaxProgressRecords);
  SortProgress(records);
  // sequences[i] belongs to records[i], so the records must not be reordered after this call.
  const std::vector<uint32_t> sequences = ProgressSequences(records);
  const bool newer = s.services.newerServer ? s.services.newerServer() : IsGreaterThan23946();

  ProgressBatch batch;
  for (size_t i = 0; i < records.size(); ++i) {
    const kcore::TaskProgress& r = records[i];
    const int64_t t = now(s);
    const std::string info = ProgressInfoText(r);
    uint32_t clicked = 0;
    if (newer) {
      // The lookup is made for newer servers alone, since the short upsert has no clicked column.
      // A game the catalogue does not know counts 0 clicks.
      if (s.services.clicks) {
        clicked = s.services.clicks(r.gameId);
      } else if (auto game = CatalogSync::Instance().FindGame(r.gameId)) {
        clicked = game->idcclick;
      }
    }
    const bool due = batch.Append(Utf8ToWide(ProgressUpsert(r.gameId, t, info, clicked, sequences[i], newer)));
    // Send when the batch is due or this is the last record, so no tail is left behind. With at
    // most 50 records the 66-statement limit is not reached here; the size limit is what can split
    // a pass.
    if (!due && i + 1 < records.size()) continue;
    const Sent sent = sendSqlText(s, CMD_DB_EXEC_TEXT, batch.text());
    batch.Clear();
    // A failed exchange ends the loop because the connection is gone, while a bad status is logged
    // and the next batch is still sent.
    if (!sent.ok) {
      kxlog()->error("write pgdata fail,data error");
      break;
    }
    if (sent.status != 0) kxlog()->error("write pgdata fail,bad status");
  }

  // Rows to delete are the gids of the previous list that are missing from this one: after
  // {5,6,7}, a pass with {6,7,8} deletes 5.
  std::set<uint32_t> current;
  for (const auto& r : records) current.insert(r.gameId);
  std::vector<uint32_t> gone;
  {
    // The lock covers the comparison and not the exchange below, so ProgressGids() does not have
    // to wait for the network.
    std::lock_guard lock(s.mutex);
    for (uint32_t gid : s.progressGids)
      if (!current.count(gid)) gone.push_back(gid);
  }
  if (!gone.empty()) {
    try {
      const Sent sent = sendSqlText(s, CMD_DB_EXEC_TEXT, Utf8ToWide(GoneProgressDelete(gone)));
      if (!sent.ok) kxlog()->error("del download game download progress fail");
      else if (sent.status != 0) kxlog()->error("del download game download progress status err");
    } catch (const std::exception&) {
      kxlog()->error("del download game download progress exception");
    }
  }
  std::list<uint32_t> gids;
  for (const auto& r : records) gids.push_back(r.gameId);
  std::lock_guard lock(s.mutex);
  s.progressGids = std::move(gids);
}

// Removes by flag and gid range, not by the rows that were read, so it must follow the mark and
// select of the same pass.
void deleteTakenRequests(State& s) {
  const Sent sent = sendDml(s, DeleteRequestsSql());
  if (!sent.ok) kxlog()->info("delete download game fail");
  else if (sent.status != 0) kxlog()->error("delete download game fail,bad status");
}

// Takes requests in three exchanges: mark the new rows, select the marked ones, delete them after
// queueing. A return in between leaves the rows at flag 1, where the next select finds them again,
// so an interrupted pass does not lose them.
void checkDownloadTasks(State& s) {
  if (!s.link.Connected() && !connect(s)) {
    kxlog()->info("check downtask fail,connect err");
    return;
  }
  if (stopped(s)) return;
  Sent sent = sendDml(s, MarkRequestsSql());
  if (!sent.ok) {
    kxlog()->info("write download task flag error");
    return;
  }
  if (sent.status != 0) {
    kxlog()->error("write download task flag fail,bad status");
    return;
  }
  if (stopped(s)) return;
  sent = sendSqlText(s, CMD_DB_QUERY_TEXT, Utf8ToWide(SelectRequestsSql()));
  if (!sent.ok) {
    kxlog()->info("check download games fail");
    if (sent.overflow && !stopped(s)) {
      // More taken rows than one reply can carry: left alone they would be taken again and
      // again and never read, so they are dropped like any other handled batch.
      kxlog()->error("check download games fail,reply overflow; deleting the taken requests");
      // The failed select has dropped the connection, so the delete normally needs a new one.
      if (s.link.Connected() || connect(s)) deleteTakenRequests(s);
      else kxlog()->info("check downtask fail,connect err");
    }
    return;
  }
  if (sent.status != 0) {
    kxlog()->error("check download games fail,bad status");
    return;
  }
  if (stopped(s)) return;
  // A reply with the wrong columns comes back empty and is logged here. One that ends in the
  // middle of a row throws std::out_of_range, which runSteps catches.
  const auto rows = ReadDownloadRequestRows(s.link.Reply(), sent.length);
  if (!rows) {
    kxlog()->error("check download games fail,bad data");
    return;
  }
  if (rows->empty()) return;
  // One time for the whole batch, so every row is judged for freshness against the same moment.
  const int64_t t = now(s);
  const auto requests = FreshRequests(*rows, t, s.timing.requestFreshSeconds, [&](const DownloadRequestRow& row) {
    kxlog()->info("★downgame gid={},timeout={},tasktime{},curtime={}", row.gid, s.timing.requestFreshSeconds,
                  row.time, t);
  });
  const std::string disks = GetConfigString("config", "disk", "");
  for (const auto& [gid, param] : requests) {
    // Leaving here skips the delete, so the rows stay marked in the table.
    if (stopped(s)) return;
    // The select already limits the range; this repeats it on the gids that really arrived in the
    // reply.
    if (gid < kRequestGidMin || gid > kRequestGidMax) continue;
    // A letter that is not among the configured disks gives 0, and the manager chooses: 'Z' with
    // disks "CDE" is queued without a fixed drive.
    const char16_t disk = RequestDisk(param, disks);
    if (disk == 0 && param != 0) kxlog()->info("※ dtask,game gid:{},disk:{} is no game disk, queued on the game disks", gid, param);
    const std::string diskText = disk ? std::string(1, char(disk)) : std::string();
    bool queued = false;
    if (s.services.tasks->AddTask(gid, queued, false, false, disk)) {
      // The status is updated just when the manager reports the task as queued; AddTask can
      // succeed without that.
      if (queued) {
        if (s.services.updateGameStatus) s.services.updateGameStatus(gid, 5);
        else LocalGameDb::Instance().UpdateGameStatus(gid, 5);
      }
      kxlog()->info("※ add dtask,game gid:{},disk:{},force=false", gid, diskText);
    } else {
      kxlog()->error("※ add dtask,game gid:{},disk:{} fail,force=false", gid, diskText);
    }
  }
  // Reached whatever AddTask answered, and also when every row was stale, so refused and outdated
  // requests are removed too and not tried again.
  deleteTakenRequests(s);
}

// An empty result means "not known": a failed query, no matching game or a missing column. The
// caller then keeps the value it had.
std::optional<uint32_t> localLatestUpdate() {
  std::vector<std::shared_ptr<DbRow>> rows;
  if (LocalGameDb::Instance().Query(kLatestUpdateSql, rows) <= 0 || rows.empty()) return std::nullopt;
  const auto it = rows.front()->find("gupdatetime");
  if (it == rows.front()->end()) return std::nullopt;
  return uint32_t(it->second.Cast<int>());
}

void writeConfigs(State& s) {
  if (!s.link.Connected() && !connect(s)) {
    kxlog()->error("write configs to extern db, connect err,ip={}", serverIp(s));
    return;
  }
  const int64_t t = now(s);
  // The time moves forward only when a value was found, so a failed lookup is repeated on the next
  // pass and not after latestQuerySeconds.
  if (t - s.latestQueryTime > s.timing.latestQuerySeconds) {
    // Caught here and not in runSteps, so that a catalogue error does not keep the summary from
    // being written with the earlier update time.
    try {
      const std::optional<uint32_t> latest =
          s.services.latestUpdateTime ? s.services.latestUpdateTime() : localLatestUpdate();
      if (latest) {
        s.latestQueryTime = t;
        s.latestUpdate = *latest;
      }
    } catch (const std::exception& e) {
      kxlog()->error("get burypoint data err={}", e.what());
    }
  }
  const std::string configs =
      ConfigsText(GetConfigString("config", "disk", ""), uint32_t(parseCInt32(GetConfigString("config", "speed", ""))),
                  GetConfigString("config", "diskleft", ""), s.latestUpdate);
  {
    std::lock_guard lock(s.mutex);
    // An unchanged summary is rewritten once the last attempt is 10 seconds old. With passes at 0,
    // 3, 6, 9 and 12 seconds it goes out at 0 and 12; a changed one goes out at once.
    if (!s.lastConfigs.empty() && s.lastInfosAttempt >= 0 && t - s.lastInfosAttempt < s.timing.infosRewriteSeconds &&
        configs == s.lastConfigs)
      return;
  }
  s.lastInfosAttempt = t;
  const Sent sent = sendDml(s, InfosUpsert(configs));
  if (!sent.ok) {
    kxlog()->error("write cfg to additonal db fail");
  } else if (sent.status != 0) {
    kxlog()->error("write cfg to additonal db status fail");
  } else {
    std::lock_guard lock(s.mutex);
    // Stored after a confirmed write alone, so a changed summary that failed still differs from
    // lastConfigs and is sent again on the next pass.
    s.lastConfigs = configs;
  }
}

// The steps after a connection is there; false when the stop event ended the pass.
bool runSteps(State& s) {
  // An exception skips the remaining steps of this pass but does not end the thread, because the
  // result depends on the stop event alone.
  try {
    writeProgress(s);
    if (stopped(s)) return false;
    checkDownloadTasks(s);
    if (stopped(s)) return false;
    writeConfigs(s);
  } catch (const std::exception&) {
    kxlog()->error("adb operation exception");
  }
  return !stopped(s);
}

// Connects when there is no connection; false (counted, one line per so many) when that fails.
bool ensureConnected(State& s) {
  if (s.link.Connected()) return true;
  if (!connect(s)) {
    // The count starts again after each logged line and after each successful connect. At 60
    // failures and 3 seconds a pass, a lasting outage gives a line about every three minutes or
    // slower.
    if (++s.connectFailures >= s.timing.connectFailuresPerLog) {
      kxlog()->info("extern task thread connect svr fail");
      s.connectFailures = 0;
    }
    return false;
  }
  s.connectFailures = 0;
  return true;
}

// Takes the pointer by value: this copy keeps the State alive when the thread has been abandoned.
void threadMain(std::shared_ptr<State> s) {
  for (;;) {
    // The wait is both the pass timer and the stop check: true means the event was set, a timeout
    // starts a pass. The first pass therefore begins passMs after Start().
    if (s->stop->wait(s->timing.passMs)) {
      kxlog()->info("check extern task thread exit");
      s->link.Close();
      return;
    }
    if (!ensureConnected(*s)) continue;
    if (!runSteps(*s)) {
      s->link.Close();
      return;
    }
  }
}

}  // namespace

ExternTableSync::ExternTableSync(ExtSyncServices services, ExtSyncTiming timing)
    : state_(std::make_shared<State>(std::move(services), timing)) {
  if (!state_->services.tasks) throw std::invalid_argument("ExternTableSync needs the task manager");
}

ExternTableSync::~ExternTableSync() { Stop(); }

bool ExternTableSync::Start() {
  if (thread_.joinable()) return false;
  // A previous Stop() leaves the event set; without the reset the new thread would end at its
  // first wait.
  state_->stop->reset();
  // The lambda captures the shared state and not this, so the thread holds no pointer to the
  // object.
  thread_ = platform::Thread([s = state_] { threadMain(s); }, "kx-extsync");
  return true;
}

// Sets the event before looking at the thread, so it can be called repeatedly or without a
// Start(), as the destructor does.
bool ExternTableSync::Stop() {
  state_->stop->set();
  if (!thread_.joinable()) return true;
  if (thread_.joinFor(state_->timing.stopWaitMs)) return true;
  kxlog()->error("extern task thread did not end in {} ms, abandoned", state_->timing.stopWaitMs);
  thread_.abandon();
  // The abandoned thread keeps the old state; a later Start gets a fresh one.
  state_ = std::make_shared<State>(state_->services, state_->timing);
  return false;
}

// Uses the same State as the thread without locking the link or the counters, which is why the two
// must not run together.
void ExternTableSync::RunPass() {
  State& s = *state_;
  if (!ensureConnected(s)) {
    kxlog()->info("extern task thread connect svr fail");
    return;
  }
  runSteps(s);
}

std::list<uint32_t> ExternTableSync::ProgressGids() const {
  std::lock_guard lock(state_->mutex);
  return state_->progressGids;
}

std::string ExternTableSync::LastConfigsText() const {
  std::lock_guard lock(state_->mutex);
  return state_->lastConfigs;
}

}  // namespace kestrix
