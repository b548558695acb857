// RemoteDbUtil: the client of one remote database service of the game-menu manager (one IPv4
// address and port, "ryv." SQL-text packages). It keeps up to three idle connections, runs
// statements synchronously for its callers and queued statements on a thread of its own.
//
// Contract:
//  - Construction starts the queue thread, then the heartbeat thread; the first heartbeat pass
//    runs at once. Every pass either opens one more idle connection (while fewer than 3 are
//    idle) or sends a heartbeat on each idle connection (a 48-byte reply buffer), drops those
//    that fail and keeps at most the first 3. Passes are `heartbeatMs` apart.
//  - Statements are UTF-8 texts; they travel as UTF-16 in CMD_DB_QUERY_TEXT packages.
//    Execute returns the reply's row count (>= 0), or -1: no connection, a failed exchange (the
//    connection is closed and never pooled again), a reply status other than 0, or a reply too
//    short for its counts (logged; the connection goes back to the pool). An empty text returns
//    0 and sends nothing. QueryIds also reads one u32 per row into `out` (cleared first).
//  - ExecuteWithRetry makes up to 3 tries (1 without the retry flag), `retryWaitMs` apart, and
//    returns the first result >= 0 or the last negative one; a stop during the wait ends it with
//    -1 after "rmt db execute exit by notify": a statement that never ran is not reported done.
//  - Enqueue appends a retried job; the queue thread runs the jobs one at a time in their order,
//    skipping empty texts. Jobs not run when Stop comes are dropped.
//  - Stop sets the stop event, which every wait watches (the transport's too), joins both
//    threads and closes the idle connections: it returns within about stopCheckMs plus one
//    connect time-out even while a server stays silent. Afterwards every call fails at once
//    (-1, nothing sent). The destructor stops an object that was not stopped.
//
// Thread-safety: every public member may be called from any thread, except Stop and the
// destructor from the object's own threads. Each running statement uses a connection of its
// own. The pool's lock is held through a whole heartbeat pass; the queue lock never while a
// statement runs; the two are never held together.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/common/net/tcp_transport.h"
#include "kestrix/servers/remotedb/package_pool.h"
#include "platform/thread.h"

namespace platform {
class Event;
}

namespace kestrix {

// The waits of the client. Defaults are the protocol's; end-to-end scripts shorten them
// through [servers] of the timing file (remotedb_heartbeat_ms, remotedb_retry_wait_ms,
// remotedb_connect_seconds, transport_wait_ms, transport_quiet_waits, stop_check_ms).
struct RemoteDbTiming {
  uint32_t heartbeatMs = 5000;
  uint32_t retryWaitMs = 100;
  int connectSeconds = 2;
  int transportWaitMs = 3000;
  int transportQuietWaits = 10;
  int stopCheckMs = 100;

  static RemoteDbTiming FromTimingFile();
};

// Operation codes of the jobs; they only label log lines.
enum RemoteDbOp : int { kOpInsert = 1, kOpDelete = 2, kOpUpdate = 3, kOpQuery = 4 };

class RemoteDbUtil {
 public:
  static constexpr size_t kPoolSize = PackagePool::kPoolSize;
  static constexpr int kReplyCapacity = 65536;
  static constexpr int kHeartbeatReplyCapacity = 48;

  RemoteDbUtil(std::string ip, uint16_t port, RemoteDbTiming timing = RemoteDbTiming::FromTimingFile());
  ~RemoteDbUtil();
  RemoteDbUtil(const RemoteDbUtil&) = delete;
  RemoteDbUtil& operator=(const RemoteDbUtil&) = delete;

  int Execute(std::string_view sql);
  int QueryIds(std::string_view sql, std::vector<uint32_t>* out);
  int ExecuteWithRetry(std::string_view sql, std::string_view description, int op, bool retry);
  void Enqueue(std::string sql, std::string description, int op);
  void Stop();

  // Pool operations (public for the heartbeat's tests and tools).
  TcpSocket GetSocket() { return pool_.GetSocket(); }
  void PutSocket(TcpSocket socket) { pool_.PutSocket(socket); }
  TcpSocket Connect() { return pool_.Connect(); }
  void Close(TcpSocket socket) { pool_.Close(socket); }
  void Heartbeat() { pool_.Heartbeat(); }

  // The idle connections, in list order (a snapshot).
  std::vector<TcpSocket> IdleSockets() const { return pool_.IdleSockets(); }
  // Waits until the queue is empty and no queued job runs; false after `timeoutMs`.
  bool WaitQueueIdle(uint32_t timeoutMs);
  const std::string& ip() const { return ip_; }
  uint16_t port() const { return port_; }
  bool stopped() const;

 private:
  struct SqlJob {
    bool retry = true;
    std::string sql;
    int op = 0;
    std::string description;
  };

  // The shared part of Execute and QueryIds.
  int Run(std::string_view sql, std::vector<uint32_t>* ids, bool readIds);
  void QueueThread();

  const std::string ip_;
  const uint16_t port_;
  const RemoteDbTiming timing_;
  const std::shared_ptr<platform::Event> stopEvent_;
  const std::shared_ptr<platform::Event> queueEvent_;

  std::mutex queueMutex_;
  std::condition_variable queueIdle_;
  std::deque<SqlJob> queue_;
  bool jobRunning_ = false;

  PackagePool pool_;

  std::mutex stopMutex_;
  platform::Thread queueThread_;
};

}  // namespace kestrix
