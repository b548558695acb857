// CDBmgr: the client of the r7625 game-DB service, a database service of another diskless
// product on the game server itself (127.0.0.1:5762, "gkp." packages, version 256). It writes
// announced games into that product's tables, keeps up to three connections alive with
// heartbeats and runs queued statements on a thread of its own.
//
// Contract:
//  - Instance() builds the process's client on first use (settings of Configure(), else the
//    timing file) and adds its end to the shutdown sequence at stage ServerClients; every call
//    sets the used flag (TakeUsed reads and clears it). ShutdownIfBuilt stops the process's
//    client only when it exists: an exit path never builds it. The end stops the threads and
//    closes the pooled connections; with `release` it also drops the statements never run.
//  - Construction starts the queue thread, then the keep-alive thread, whose first pass runs at
//    once. A pass opens one more connection while fewer than 3 are pooled, else heartbeats each
//    pooled connection (a failed one is dropped and closed); the injected exit flag ends a pass
//    before its next heartbeat. Passes are heartbeatMs apart.
//  - Query(sql, values): -1 no connection, a failed exchange (that connection closed) or an
//    unreadable reply (logged: a server's bad bytes never end the caller's thread); 0 for an
//    empty text, a refused statement (reply status not 0) or no rows; else the signed row count,
//    with one text per row in `values` when given (ReadQueryTextValues). A text longer than a
//    65,536-byte request holds is refused (-1, nothing sent).
//  - Run(sql, values) is Query with the outcome told apart, and the reader's std::out_of_range
//    passed on, for WriteGame.
//  - Exec(package, length): one package exchanged, the reply not examined; 0 or -1.
//  - QueueStatement: appended under the queue lock; the queue thread runs the statements in
//    order through Query, each once; statements still queued at Shutdown are never run.
//  - WriteGame(row): the class and game look-ups, the INSERT (new game) or UPDATE, one tRunType
//    row per tPcArea area, then the game-icon package (skipped, logged, when its path would be
//    longer than 259 units). False when the row is missing, a look-up or a tRunType insert fails
//    to reach the service, the INSERT/UPDATE is refused or fails to reach it, or a reply cannot
//    be read ("[into db] unknown error."). A first-download time of 0 takes the update time.
//  - Shutdown sets the stop event, joins both threads (their waits end at the stop), closes the
//    pooled connections. Later Query/Exec calls still work on connections of their own, which
//    return to the pool; a later Shutdown closes them. Any number of calls.
//
// Thread-safety: every member may be called from any thread, except Shutdown and the destructor
// from the client's own threads. A connection is used by one caller at a time; the pool's lock
// and the queue lock are never held together.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/catalogue/records/game_records.h"
#include "kestrix/servers/remotedb/package_pool.h"
#include "platform/thread.h"

namespace platform {
class Event;
}

namespace kestrix {

// Where the service listens and how long the client waits; scripts shorten the waits through
// [servers] of the timing file (r7625_heartbeat_ms, r7625_connect_seconds, transport_wait_ms,
// transport_quiet_waits, stop_check_ms).
struct R7625Settings {
  std::string ip = "127.0.0.1";
  uint16_t port = 5762;
  uint32_t heartbeatMs = 5000;
  uint32_t queueWaitMs = 1000;
  int connectSeconds = 2;
  int transportWaitMs = 3000;
  int transportQuietWaits = 10;
  int stopCheckMs = 100;
  std::function<bool()> appExiting;  // the application's exit flag; empty: never set

  static R7625Settings FromTimingFile();
};

class CDBmgr {
 public:
  static constexpr int kBufferSize = 65536;
  static constexpr size_t kMaxStatementUnits = (kBufferSize - 46) / 2;

  enum class Outcome { Rows, Empty, Refused, Transport };
  struct Result {
    Outcome outcome = Outcome::Empty;
    int rows = 0;  // the Query value
    uint32_t status = 0;
  };

  static void Configure(R7625Settings settings);
  static CDBmgr& Instance();
  static bool TakeUsed();
  static bool ShutdownIfBuilt();

  explicit CDBmgr(R7625Settings settings);
  ~CDBmgr();
  CDBmgr(const CDBmgr&) = delete;
  CDBmgr& operator=(const CDBmgr&) = delete;

  int Query(std::string_view sql, std::vector<std::u16string>* values = nullptr);
  Result Run(std::string_view sql, std::vector<std::u16string>* values, bool watchStop = false);
  int Exec(const void* package, int length);
  void QueueStatement(std::string sql);
  bool WriteGame(const std::shared_ptr<dbformat>& row);
  void Shutdown(bool dropQueued = true);

  // The pool (for tests and tools).
  void KeepAlive() { pool_.Heartbeat(); }
  std::vector<TcpSocket> PooledSockets() const { return pool_.IdleSockets(); }
  size_t QueuedStatements() const;
  // Waits until no statement is queued or running; false after `timeoutMs` or once shut down
  // with statements left (tools that exit right after queueing).
  bool WaitQueueIdle(uint32_t timeoutMs);
  const R7625Settings& settings() const { return settings_; }

 private:
  int QueryOn(std::string_view sql, std::vector<std::u16string>* values, bool watchStop);
  void QueueThread();

  const R7625Settings settings_;
  const std::shared_ptr<platform::Event> stop_;
  const std::shared_ptr<platform::Event> queueEvent_;
  PackagePool pool_;

  mutable std::mutex queueMutex_;
  std::condition_variable queueIdle_;
  std::deque<std::string> queue_;
  bool statementRunning_ = false;  // guarded by queueMutex_

  std::mutex shutdownMutex_;
  platform::Thread queueThread_;
};

}  // namespace kestrix
