// ExternTableSync: keeps the three exchange tables of the game-menu server's additional database
// (<game server>:12200) in step with kestrix, on one thread and one long-lived connection:
// progress rows of the download tasks in tTemp3, remote download requests taken out of tTemp4
// and handed to the task manager, and the settings summary "infos" in tTemp1.
//
// Contract:
//  - Start() starts the thread (false when it already runs). Every passMs it connects when it
//    has no connection (one "extern task thread connect svr fail" line per 60 failed connects)
//    and runs WriteProgress, CheckDownloadTasks and WriteConfigs; an exception from a step (a
//    short or inconsistent reply) is logged "adb operation exception" and ends the pass.
//  - RunPass() runs one pass on the calling thread (connect, the three steps); for tools, never
//    while the thread runs.
//  - Each step connects first when there is no connection and drops the connection when one of
//    its exchanges fails, so the next step or pass connects again.
//  - Stop() sets the stop event, which every wait of an exchange watches, and waits up to
//    stopWaitMs for the thread; a thread still running then is abandoned. Everything the thread
//    uses (stop event, connection, last summary, progress gids, times, services) is held by a
//    shared state object, and no exchange or task call starts once the stop event is set, so an
//    abandoned thread writes nothing more and touches nothing of its owner.
//  - A select whose reply does not fit the 65,536-byte buffer deletes the rows it took (as after
//    queueing) and logs it, so a flood of requests cannot hold tTemp4 for ever.
//  - onExchange (when set) hears every package with its command, its SQL (UTF-8) and the reply's
//    status, or the transport's result when the exchange failed.
//
// Thread-safety: Start, Stop and RunPass belong to the owner; the thread owns its state.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/common/net/pkg_exchange.h"
#include "kestrix/common/net/tcp_transport.h"
#include "kestrix/download/task/task_records.h"
#include "platform/thread.h"

namespace platform {
class Event;
}

namespace kestrix {

// The calls of the download task manager the sync needs.
class IExtSyncTasks {
 public:
  virtual ~IExtSyncTasks() = default;
  // At most `max` records: running, then suspended, then waiting tasks.
  virtual void GetTaskProgressList(std::vector<kcore::TaskProgress>& out, uint32_t max) = 0;
  // `disk`: a drive letter, 0 to let the manager choose among the configured disks.
  virtual bool AddTask(uint32_t gid, bool& queued, bool force, bool repair, char16_t disk) = 0;
};

// Periods and limits; tests shorten them, scripts through [servers] of the timing file
// (extsync_pass_ms, extsync_port, extsync_connect_seconds, extsync_stop_wait_ms,
// extsync_transport_wait_ms, extsync_transport_quiet_waits).
struct ExtSyncTiming {
  uint32_t passMs = 3000;
  uint16_t port = 12200;
  int connectSeconds = 2;
  uint32_t connectFailuresPerLog = 60;
  int64_t requestFreshSeconds = 15;
  int64_t infosRewriteSeconds = 10;
  int64_t latestQuerySeconds = 300;
  uint32_t stopWaitMs = 3000;
  int transportWaitMs = 3000;
  int transportQuietWaits = 10;
  int stopCheckMs = 100;

  static ExtSyncTiming FromTimingFile();
};

using ExtSyncExchange = PkgExchange;

// Everything outside the sync; each empty function stands for the program's own.
struct ExtSyncServices {
  std::shared_ptr<IExtSyncTasks> tasks;                      // required
  std::function<int64_t()> now;                               // seconds since 1970; time()
  std::function<std::string()> gameServerIp;                  // GetGameServerIp()
  std::function<bool()> newerServer;                          // IsGreaterThan23946()
  std::function<uint32_t(uint32_t gid)> clicks;               // idcclick of the catalogue sync's game, 0
  std::function<std::optional<uint32_t>()> latestUpdateTime;  // the local catalogue's newest gupdatetime
  std::function<void(uint32_t gid, int32_t status)> updateGameStatus;  // LocalGameDb
  std::function<void(const ExtSyncExchange&)> onExchange;
};

class ExternTableSync {
 public:
  static constexpr int kReplyCapacity = 65536;
  static constexpr uint32_t kMaxProgressRecords = 50;

  ExternTableSync(ExtSyncServices services, ExtSyncTiming timing = ExtSyncTiming::FromTimingFile());
  ~ExternTableSync();  // Stop()
  ExternTableSync(const ExternTableSync&) = delete;
  ExternTableSync& operator=(const ExternTableSync&) = delete;

  bool Start();
  // true when the thread ended within stopWaitMs (or none ran); false when it was abandoned.
  bool Stop();
  void RunPass();

  // The gids whose rows the last progress step wrote (for tests and tools).
  std::list<uint32_t> ProgressGids() const;
  std::string LastConfigsText() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  platform::Thread thread_;
};

}  // namespace kestrix
