// TaskImpl: one download (or update) of one game with its own worker thread. The download
// manager makes tasks, starts, stops and retires them; pages and the command server see copies
// of the task's records (task_records.h).
//
// Contract:
//  - Construction: empty disk set, records zeroed, priority 1, zero-speed-since -1. Destruction
//    stops the thread like Stop(false) and waits for a thread it had to abandon unless a
//    shared owner keeps the object for it.
//  - SetState(s): a new value zeroes connections, speed, time left, elapsed, both percents,
//    total and transferred bytes, and is mirrored into TaskProp. SetError(log, display): state
//    0xFE000000 with the same zeroing, error text cleared and, unless WaitExit(0), set to the
//    display text (259 units at most); the log line "[gid:name] log" at error level.
//  - Init(gid, force, repair, state): only for state 0 or 7 (else "初始化下载任务gid:状态错误=s"
//    through SetError and TaskMessageLog, false); fills both records from the game's row of the
//    local database; true when the row exists. InitFromRecord: the same from a row already read,
//    state 0, true. The requested root is the row's first further text, the extra text its
//    second; the download path gets a trailing backslash when longer than 3 characters.
//  - Start(): nothing while the thread runs (error line). Else time-outs from [update]
//    dowloadindextimeout and zerospeedtimeout (minutes, default 120; the index one never above
//    the zero-speed one), state 0, a reset stop event, the thread started. A thread still held
//    (ended, never stopped) or one that cannot be created fails the task with
//    "start task thread error:(code)".
//  - Stop(pause): signals the stop event, stops the thread within task_stop_ms (a thread that
//    does not end is abandoned: its gate closes, the object lives on while it unwinds), forgets
//    event and thread; the pause flag holds the argument during the stop.
//  - TryStop(state): false in states 4 and 5; in 2, 8, 9 and 10 true only while another game
//    holds the compare slot; otherwise true. True records the stop request with its time.
//  - WaitExit(ms): waits for the stop event or AppExitEvent (absent: the stop event alone);
//    true when either is set (logged with its index), false on time-out or without a stop event.
//  - ChooseDownloadFolder(): the disk choice (disk_choice.h) for a task without a folder: the
//    requested root, else (or on -1) the automatic choice, over the game's folder from the
//    catalogue, which must pass IsSafeRelativeFolder; the chosen path must lie below the root
//    or X:\mydepot\ and fit the field. Stores it in TaskProp; false when nothing was chosen,
//    with why (when given) set to the administrator's reason when no disk could be chosen: a
//    letter of the set that config.ini [drives] gives no folder (game_disks.h), else that no
//    game disk answered.
//  - The thread (task_run.cpp) runs the download procedure as one step: the process-wide
//    DownloadProcedure (SetDownloadProcedure; none: the step fails), then the completion.
//    Every side effect of the thread passes the worker gate, so an abandoned thread makes no
//    engine call, database write, message, announcement or process start.
//
// Thread-safety: the task mutex guards both records and the stop request; the disk mutex the
// disk set; never both at once. Start, Stop and SetServices belong to the controlling thread
// (the manager's dispatch thread); TryStop, the getters and SetState may be called from any
// thread; the thread itself runs the procedure and the completion.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "kestrix/catalogue/records/game_records.h"
#include "kestrix/download/base/thread_ex.h"
#include "kestrix/download/task/task_records.h"
#include "platform/drive_map.h"
#include "platform/event.h"
#include "swarmelapi/swarmelapi.h"

class LocalGameDb;

namespace kcore {

// What a task reads besides its own fields; an empty member means the program's own.
struct TaskServices {
  LocalGameDb* db = nullptr;                      // LocalGameDb::Instance()
  std::function<platform::DriveMap()> drives;     // [drives] of config.ini
  std::function<bool(uint32_t gameId, std::u16string& folder)> gameFolder;  // the catalogue
};

class TaskImpl : public ThreadEx, public std::enable_shared_from_this<TaskImpl> {
 public:
  // The download procedure: runs on the task thread with its interface; true when the folder is
  // complete and committed. A false return has failed the task (SetError) already.
  using DownloadProcedure = std::function<bool(TaskImpl& task, corvane_interface& engine)>;
  static void SetDownloadProcedure(DownloadProcedure procedure);

  TaskImpl();
  ~TaskImpl() override;

  void SetServices(TaskServices services);

  uint32_t GetGameId();
  bool Init(uint32_t gameId, bool force, bool repair, uint32_t state);
  bool InitFromRecord(uint32_t gameId, bool force, bool repair, const GameTaskInfo& info);
  void SetDisks(std::set<char16_t> disks);
  std::set<char16_t> GetDisks();
  void SetState(uint32_t state);
  uint32_t GetState();
  void SetError(std::string_view logMessage, std::u16string_view displayText);
  void Start();
  void Stop(bool pause);
  bool TryStop(uint32_t& state);
  bool WaitExit(uint32_t milliseconds);

  TaskProp GetProp();
  TaskProgress GetProgress();
  // Runs f(prop, progress) under the task mutex.
  template <class F>
  auto WithRecords(F&& f) {
    std::lock_guard<std::mutex> lock(taskMutex_);
    return f(prop_, progress_);
  }

  bool ChooseDownloadFolder(std::string* why = nullptr);
  // Removes the task's engine folder on the given interface, or on one of its own.
  int RemoveEngineFolder(corvane_interface* engine);

  // For the download procedure.
  bool Paused() const { return paused_; }
  bool Stopped() const { return stopped_; }
  void SetStopped(bool stopped) { stopped_ = stopped; }
  int64_t IndexTimeoutSeconds() const { return indexTimeout_; }
  int64_t ZeroSpeedTimeoutSeconds() const { return zeroSpeedTimeout_; }
  // The stop request TryStop recorded: its time, or -1 when there is none.
  int64_t StopRequestTime();
  void ClearStopRequest();
  uint32_t compareStageMark = 0;  // task thread only
  int64_t zeroSpeedSince = -1;    // task thread only (set by Start before the thread runs)
  // "[gid:name]:", the head of the task's messages.
  std::string MessageHead();
  LocalGameDb& Database();
  platform::DriveMap Drives();

 protected:
  uint32_t Run() override;

 private:
  class Engine;
  void Fill(uint32_t gameId, bool force, bool repair, uint32_t state, const GameTaskInfo* info);
  void ZeroProgressLocked();
  std::shared_ptr<platform::Event> CurrentStopEvent();
  void RunThread(Engine& engine);
  bool DownloadProc(corvane_interface& engine);
  void WaitComplete(corvane_interface& engine);
  void DeleteObsoleteFiles(corvane_interface& engine);
  void RemoveTemporaryFolder();
  void SuccessTail(Engine& engine);
  void FailureTail(Engine& engine);
  void Fail(Engine& engine, const std::string& message);
  std::string StopText();

  std::mutex diskMutex_;
  std::set<char16_t> disks_;
  std::mutex taskMutex_;
  TaskProgress progress_{};
  std::atomic<bool> stopped_{false};
  TaskProp prop_{};
  std::atomic<bool> paused_{false};
  int64_t stopRequestTime_ = 0;  // under the task mutex
  bool stopRequested_ = false;   // under the task mutex
  int64_t indexTimeout_ = 0;
  int64_t zeroSpeedTimeout_ = 0;

  std::atomic<uint32_t> gameIdForLog_{0};
  std::mutex eventMutex_;
  std::shared_ptr<platform::Event> stopEvent_;
  TaskServices services_;
};

}  // namespace kcore
