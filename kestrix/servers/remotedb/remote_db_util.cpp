/*
 * Sends SQL texts to a database service over pooled connections, either on the caller's thread or
 * from a queue worked off by one thread. Direct and queued statements meet in Run, which borrows a
 * connection, exchanges one package, gives the connection back and reads the row count or the ids.
 * The queue thread sleeps on two events, stop and new work, and empties the queue at each wake.
 * The stop event is shared with the pool, so setting it once ends retry pauses, queue waits and
 * transport waits alike.
 */
#include "kestrix/servers/remotedb/remote_db_util.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "kestrix/common/log.h"
#include "kestrix/common/net/package_reader.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_header.h"
#include "kestrix/common/net/pkg_helper.h"
#include "platform/event.h"
#include "platform/text.h"
#include "platform/timing_file.h"
#include "platform/waitable.h"
#include "platform/win_error.h"

namespace kestrix {

namespace {
constexpr const char* kTimingSection = "servers";
}  // namespace

// Each field's own default is passed as the fallback, so the defaults are written only in the
// struct.
RemoteDbTiming RemoteDbTiming::FromTimingFile() {
  RemoteDbTiming t;
  t.heartbeatMs = platform::timingValue(kTimingSection, "remotedb_heartbeat_ms", t.heartbeatMs);
  t.retryWaitMs = platform::timingValue(kTimingSection, "remotedb_retry_wait_ms", t.retryWaitMs);
  t.connectSeconds = int(platform::timingValue(kTimingSection, "remotedb_connect_seconds", t.connectSeconds));
  t.transportWaitMs = int(platform::timingValue(kTimingSection, "transport_wait_ms", t.transportWaitMs));
  t.transportQuietWaits = int(platform::timingValue(kTimingSection, "transport_quiet_waits", t.transportQuietWaits));
  t.stopCheckMs = int(platform::timingValue(kTimingSection, "stop_check_ms", t.stopCheckMs));
  return t;
}

namespace {
// passEnds stays empty here, so only the stop event cuts a heartbeat pass short.
PackagePoolSettings poolSettings(const std::string& ip, uint16_t port, const RemoteDbTiming& t) {
  PackagePoolSettings s;
  s.ip = ip;
  s.port = port;
  s.magic = kPkgMagicRyv;
  s.version = kPkgVersionRyv;
  s.heartbeatReplyCapacity = RemoteDbUtil::kHeartbeatReplyCapacity;
  s.trimToPoolSize = true;
  s.heartbeatMs = t.heartbeatMs;
  s.connectSeconds = t.connectSeconds;
  s.transportWaitMs = t.transportWaitMs;
  s.transportQuietWaits = t.transportQuietWaits;
  s.stopCheckMs = t.stopCheckMs;
  return s;
}
}  // namespace

// The pool's settings are built from the members, not from the parameter ip, which has been moved
// from by then; this needs ip_, port_ and timing_ declared before pool_. The stop event is
// manual-reset so that it stays set for every thread that looks at it, while the auto-reset queue
// event is used up by one wake.
RemoteDbUtil::RemoteDbUtil(std::string ip, uint16_t port, RemoteDbTiming timing)
    : ip_(std::move(ip)),
      port_(port),
      timing_(timing),
      stopEvent_(std::make_shared<platform::Event>(platform::EventReset::Manual)),
      queueEvent_(std::make_shared<platform::Event>(platform::EventReset::Auto)),
      pool_(poolSettings(ip_, port_, timing_), stopEvent_) {
  // Started in the body, when every member the thread touches has been built.
  queueThread_ = platform::Thread([this] { QueueThread(); }, "rdb-queue");
  pool_.StartHeartbeats();
}

RemoteDbUtil::~RemoteDbUtil() { Stop(); }

bool RemoteDbUtil::stopped() const { return stopEvent_->isSet(); }

// A negative result covers every failure, so callers need to test only the sign. An empty text or
// a failure before the reply is parsed returns with the caller's ids as they were.
int RemoteDbUtil::Run(std::string_view sql, std::vector<uint32_t>* ids, bool readIds) {
  if (sql.empty()) return 0;
  if (stopped()) {
    kxlog()->warn("rmt db stopped, statement not sent, ip: {}, port: {}", ip_, port_);
    return -1;
  }
  const std::vector<uint8_t> request =
      BuildSqlTextPackage(kPkgMagicRyv, kPkgVersionRyv, CMD_DB_QUERY_TEXT, platform::utf8ToUtf16(sql));
  // Only the delivered package is ever read, so the buffer needs no clearing.
  const std::unique_ptr<uint8_t[]> reply(new uint8_t[kReplyCapacity]);
  TcpSocket socket = GetSocket();
  if (socket < 0 || pool_.Exchange(socket, request.data(), int(request.size()), reply.get(), kReplyCapacity) != 0)
    return -1;
  // Given back before the status is looked at: a refused statement still leaves a complete
  // exchange behind it, so the connection can serve the next one.
  PutSocket(socket);

  const PkgHeader header = PkgHeader::parse(reply.get());
  if (header.status != 0) {
    kxlog()->error("execute sql fail,status: {}", header.status);
    return -1;
  }
  // The transport delivered exactly the declared package (a length below the header reads as
  // the header alone).
  const size_t length = std::clamp<size_t>(header.totalLength, kPkgHeaderSize, kReplyCapacity);
  if (readIds && ids) ids->clear();
  try {
    PackageReader reader(reply.get(), length);
    const uint32_t rows = reader.ReadU32();
    (void)reader.ReadU32();  // the column count: the ids are the first column by contract
    if (readIds && ids)
      for (uint32_t i = 0; i < rows; ++i) ids->push_back(reader.ReadU32());
    // The cap keeps a huge count from turning negative and reading as a failure: 0xFFFFFFFF gives
    // 2147483647, not -1.
    return int(std::min<uint32_t>(rows, 0x7FFFFFFF));
  } catch (const std::out_of_range& e) {
    // A short reply is the server's fault, never a reason to end the program.
    if (readIds && ids) ids->clear();
    kxlog()->error("execute sql reply unreadable: {}, ip: {}, port: {}, length: {}", e.what(), ip_, port_, length);
    return -1;
  }
}

int RemoteDbUtil::Execute(std::string_view sql) { return Run(sql, nullptr, false); }

int RemoteDbUtil::QueryIds(std::string_view sql, std::vector<uint32_t>* out) { return Run(sql, out, true); }

// The pause follows each failed try, the last one included, and the warning comes after it. With
// the flag, tries goes 3, 2, 1 and the logged count 1, 2, 3; without it the single try logs 4 - 1
// = 3.
int RemoteDbUtil::ExecuteWithRetry(std::string_view sql, std::string_view description, int op, bool retry) {
  int tries = retry ? 3 : 1;
  for (;;) {
    const int r = Execute(sql);
    if (r >= 0) return r;
    if (stopEvent_->wait(timing_.retryWaitMs)) {
      kxlog()->warn("rmt db execute exit by notify, desc: {}, op: {}", description, op);
      return -1;
    }
    kxlog()->warn("rmt db execute fail, op: {}, desc: {}, retry flag: {}, count: {}", op, description, retry,
                  4 - tries);
    if (--tries == 0) return r;
  }
}

void RemoteDbUtil::Enqueue(std::string sql, std::string description, int op) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back(SqlJob{true, std::move(sql), op, std::move(description)});
  }
  // Set after the job is in the queue, so a thread woken by it finds the job. If the thread had
  // already taken the job, the extra wake meets an empty queue and does nothing.
  queueEvent_->set();
}

bool RemoteDbUtil::WaitQueueIdle(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  // A stop also ends the wait, but the result is worked out anew: jobs dropped by the stop still
  // give false.
  queueIdle_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return (queue_.empty() && !jobRunning_) || stopped(); });
  return queue_.empty() && !jobRunning_;
}

void RemoteDbUtil::QueueThread() {
  kxlog()->info("sql queue deal thread run");
  auto idle = [&] {
    std::lock_guard<std::mutex> lock(queueMutex_);
    jobRunning_ = false;
    queueIdle_.notify_all();
  };
  for (;;) {
    const uint32_t w = platform::waitForMultiple({stopEvent_.get(), queueEvent_.get()}, false, platform::kInfinite);
    // Index 0 is the stop event and index 1 the queue event; any result but the second ends the
    // thread.
    if (w != platform::kWaitObject0 + 1) break;
    // Several Enqueue calls can merge into one wake of the auto-reset event, so the queue is
    // emptied before waiting again.
    for (;;) {
      if (stopped()) {
        idle();
        return;
      }
      SqlJob job;
      {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (queue_.empty()) {
          jobRunning_ = false;
          queueIdle_.notify_all();
          break;
        }
        job = std::move(queue_.front());
        queue_.pop_front();
        // Set under the same lock as the pop; otherwise WaitQueueIdle could see an empty queue and
        // no running job while this one has yet to run.
        jobRunning_ = true;
      }
      if (job.sql.empty()) continue;
      // A job that throws is logged and the following jobs still run; the exception must not leave
      // the thread's function.
      try {
        ExecuteWithRetry(job.sql, job.description, job.op, job.retry);
      } catch (const std::exception& e) {
        kxlog()->error("sql queue job failed: {}, desc: {}, op: {}", e.what(), job.description, job.op);
      }
    }
  }
  idle();
}

void RemoteDbUtil::Stop() {
  std::lock_guard<std::mutex> stopLock(stopMutex_);
  // Leaves early only when the thread has been joined too, since a set event alone does not mean
  // the shutdown is finished.
  if (stopped() && !queueThread_.joinable()) return;
  stopEvent_->set();
  {
    // Taking the lock closes a gap: a waiter that tested stopped() just before the event was set
    // is asleep by now, so the notification reaches it.
    std::lock_guard<std::mutex> lock(queueMutex_);
    queueIdle_.notify_all();
  }
  // The queue thread goes first, so a connection it gives back is in the list when the pool closes
  // its idle ones.
  if (queueThread_.joinable()) queueThread_.join();
  pool_.Stop();
  kxlog()->info("RemoteDbUtil Stop, ip: {}, port: {}, count: {}", ip_, port_, pool_.IdleSockets().size());
}

}  // namespace kestrix
