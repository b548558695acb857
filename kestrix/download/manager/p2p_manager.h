// P2pManager: the one download task manager of kestrix. It keeps the task queues (running,
// waiting, suspended) and the error set, the set of game disks, and a dispatch thread that every
// tick reads the disk and speed settings, applies the speed limit to the engine, starts waiting
// tasks, retires finished ones, looks for new game versions and removes engine folders no running
// task owns.
//
// Contract:
//  - GetInstance(): the process-wide manager, built on first use with the services given to
//    ConfigureInstance (or the program's own); never destroyed. Building it installs the task-name
//    lookup of the engine-folder helpers and registers its end with the process shutdown
//    sequence (download-tasks stage): Shutdown unless it already ran, StopP2pService, and the
//    queues freed only when no thread of the process was abandoned.
//  - Init(): InitializeEngine (binding, netbar id, library start), then the dispatch thread.
//    False when the engine cannot be initialised (the queues still take tasks; nothing starts
//    them).
//  - The dispatch thread ends when AppExitEvent is set or Shutdown asks; when it ends while
//    waiting between ticks with an engine interface, it stops the stoppable suspended tasks (and
//    removes their engine folders) and the stoppable running ones; tasks stay in their queues.
//    Its interface is released on the thread on every way out. After every call that can block
//    it passes the worker gate, so once abandoned it touches nothing more.
//  - Shutdown(): stops the dispatch thread (manager_stop_ms, abandoned after that), empties the
//    queues and the error set (tasks stop their own threads as they go), nulls the ten entry
//    points of the client library (libraries stay loaded). Safe to call twice.
//  - The speed limit is compared with the engine's reported receive-rate limit on every tick, so
//    an engine that restarted with its own limit gets ours again.
//  - The new-version check drops only error-set entries that will not be re-queued: a failed
//    first download comes back after the error expiry like any failed task.
//  - Queue operations (task_queues.cpp): each holds the queue lock for its whole run; [config]
//    values are read before it is taken. Lock order: queue lock, task mutex, compare slot; the
//    counter lock only inside the queue lock, around the counter.
//
// Thread-safety: every public member may be called from any thread except Init/Shutdown, which
// belong to one controlling thread (the downloading page, the tool). CreateEngineInterface,
// ReconcileEngineFolders and Dispatch run on the dispatch thread (tests drive them on theirs).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kestrix/catalogue/sync/task_deleter.h"
#include "kestrix/download/base/thread_ex.h"
#include "kestrix/download/engine/engine_init.h"
#include "kestrix/download/task/task_records.h"
#include "kestrix/download/thread/task_impl.h"
#include "swarmelapi/swarmelapi.h"

namespace kcore {

// A failed or deleted task held for error_expiry_s before it is re-queued or dropped.
struct TaskErrorEntry {
  std::shared_ptr<TaskImpl> task;
  uint32_t time = 0;  // seconds since 1970
  bool requeue = false;
};

// What the manager reaches outside itself; an empty member means the program's own.
struct ManagerServices {
  TaskServices tasks;                    // handed to every task the manager makes (db included)
  EngineBinder bind;                     // Init's binding (BindClientLibrary)
  std::function<bool()> registerAgain;   // RegisterEngineAgain
  std::function<uint32_t()> stopService; // StopP2pService (the process end)
  std::function<void()> installProcedure; // Init's download procedure (InstallDownloadProcedure)
};

// The display name of an engine folder's id: up to 7 UTF-16 units when bytes 14-15 hold the
// marker 0x5743, else its UTF-8 text up to the first NUL (127 characters at most).
std::string FolderIdDisplayName(const corvane_id& id);

class P2pManager final : public ThreadEx, public kestrix::ITaskDeleter {
 public:
  static P2pManager& GetInstance();
  // Services of the process-wide manager; effective only before the first GetInstance().
  static void ConfigureInstance(ManagerServices services);
  // The process-wide manager as the catalogue's task deleter (not owning).
  static std::shared_ptr<kestrix::ITaskDeleter> TaskDeleter();

  explicit P2pManager(ManagerServices services = {});
  ~P2pManager() override;

  bool Init();
  void Shutdown();
  bool ShutDown() const { return shutDown_; }

  // --- task queues ---
  bool AddTask(uint32_t gid, bool& queued, bool force, bool repair, char16_t disk);
  void AddTasks(const std::set<uint32_t>& gids, std::set<uint32_t>& queued, bool force, char16_t disk);
  bool AddSuspendedTask(uint32_t gid, bool force);
  bool DeleteTask(uint32_t gid) override;
  bool DeleteTasks(const std::set<uint32_t>& gids, std::set<uint32_t>& deleted);
  bool SuspendTask(uint32_t gid);
  void ResumeTask(uint32_t gid);
  uint32_t MoveTaskToTop(uint32_t gid);
  int GetRunningTaskCount();
  void GetTaskProgressList(std::vector<TaskProgress>& out, uint32_t max);
  void GetQueueSnapshot(std::vector<TaskProgress>& out, bool runningOnly);
  // Both lists of GetQueueSnapshot (running only, then the rest) under one hold of the queues: a
  // task that moves between the queues meanwhile is in exactly one of them.
  void GetQueueSnapshots(std::vector<TaskProgress>& running, std::vector<TaskProgress>& rest);
  bool GetTaskProp(uint32_t gid, TaskProp* out);
  void StepQueues();
  void DumpQueues();

  // --- dispatch ---
  void CreateEngineInterface(corvane_interface*& engine);
  void ReconcileEngineFolders(corvane_interface* engine);
  void CheckNewVersions();

  // One dispatch thread's state and its tick (steps 1-11); Run drives it, tests may too.
  class Dispatch {
   public:
    enum class Next { Wait, Leave };
    explicit Dispatch(P2pManager& manager) : m_(manager) {}
    ~Dispatch();  // releases the interface
    Next Tick();
    // The stop sequence when the wait between ticks ended by an event.
    void StopSequence();
    corvane_interface* Engine() const { return engine_; }

   private:
    P2pManager& m_;
    corvane_interface* engine_ = nullptr;
    bool firstPass_ = false;
    uint32_t passes_ = 0;
  };

  // --- views for the pages, tools and tests ---
  // The task of a game in the running, suspend or waiting queue (null: none).
  std::shared_ptr<TaskImpl> TaskOf(uint32_t gid);
  std::set<char16_t> Disks();
  std::vector<uint32_t> WaitingGameIds();  // in the waiting order
  std::vector<uint32_t> RunningGameIds();
  std::vector<uint32_t> SuspendedGameIds();
  std::vector<uint32_t> ErrorGameIds();
  uint64_t VersionChecks() const { return versionChecks_; }
  uint64_t Ticks() const { return ticks_; }
  uint32_t LastAppliedSpeed() const { return lastSpeed_; }

 protected:
  uint32_t Run() override;

 private:
  using Queue = std::vector<std::shared_ptr<TaskImpl>>;
  static std::shared_ptr<TaskImpl> TakeTask(Queue& queue, uint32_t gid);
  static std::shared_ptr<TaskImpl> FindTask(Queue& queue, uint32_t gid);
  std::shared_ptr<TaskImpl> NewTask();
  void SortWaitingLocked();
  static void SortInWaitingOrder(Queue& queue);
  void AddErrorLocked(const std::shared_ptr<TaskImpl>& task, bool requeue);
  std::shared_ptr<TaskImpl> TakeErrorLocked(uint32_t gid);
  uint32_t NextTopPriority();
  void DumpQueuesLocked(bool enabled);
  LocalGameDb& Database();
  void Free();

  ManagerServices services_;
  std::set<char16_t> disks_;
  std::recursive_mutex queueLock_;
  std::mutex counterLock_;
  Queue running_;
  Queue waiting_;
  Queue suspended_;
  std::map<const TaskImpl*, TaskErrorEntry> errors_;  // by the task's identity
  uint32_t lastChange_ = 0;   // dispatch thread
  uint32_t topCounter_ = 0;   // under the counter lock
  std::atomic<uint32_t> lastSpeed_{0};
  int64_t lastReconcile_ = 0;  // dispatch thread
  std::atomic<uint64_t> versionChecks_{0};
  std::atomic<uint64_t> ticks_{0};
  std::atomic<bool> shutDown_{false};
  std::shared_ptr<platform::Event> quit_;
};

}  // namespace kcore
