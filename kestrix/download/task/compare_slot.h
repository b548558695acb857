// CompareSlot: building the update information of a game folder (comparing the game's index with
// the folder on the game disk) is done by one game at a time in the whole process. A download
// task takes the slot before it plans its update and frees it right after; the dispatch thread
// clears a slot left held by a game that no longer compares; a task's try-stop reads the holder.
//
// Contract:
//  - TryAcquire(gid): false while anyone holds the slot (this game too); otherwise the game
//    holds it from now on. Passes the worker gate first (an abandoned task takes no slot).
//  - Release(gid): frees the slot when gid holds it; otherwise logs the holder, then gid, and
//    changes nothing. True when freed.
//  - ClearIfStale(running): looks at a slot held for compare_stale_s (10 s) or more. It is
//    cleared when its holder is not in the running queue, or its task has no live thread, or
//    the task's state is none of 2, 8, 9 and 10 (the comparing states); each clearing writes
//    its line to the log and to TaskMessageLog. The queue is read through RunningTasks, so the
//    dispatch thread passes its running queue and tests pass a plain list.
//  - The times come from the download clock (clock.h), in seconds.
//
// Thread-safety: every member may be called from any thread; one lock guards the holder.
// ClearIfStale calls running.Find under that lock, and the task's try-stop reads GetHolder under
// its task mutex: both run only inside the manager's queue lock, which keeps the two nestings
// apart.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace kcore {

// What the compare slot reads of a running task.
struct RunningTaskView {
  uint32_t gameId = 0;
  bool threadAlive = false;  // the task has a thread and it has not ended
  uint32_t state = 0;        // the task's state
};

class RunningTasks {
 public:
  virtual ~RunningTasks() = default;
  // The first task of the running queue with this game id.
  virtual std::optional<RunningTaskView> Find(uint32_t gameId) const = 0;
};

// A running queue given as a list (tests, snapshots).
class RunningTaskList final : public RunningTasks {
 public:
  explicit RunningTaskList(std::vector<RunningTaskView> tasks) : tasks_(std::move(tasks)) {}
  std::optional<RunningTaskView> Find(uint32_t gameId) const override;

 private:
  std::vector<RunningTaskView> tasks_;
};

class CompareSlot {
 public:
  // The process-wide slot, never destroyed (an abandoned task may still release it at exit).
  static CompareSlot& Instance();

  bool TryAcquire(uint32_t gameId);
  bool Release(uint32_t gameId);
  uint32_t GetHolder();
  void ClearIfStale(const RunningTasks& running);

 private:
  std::mutex lock_;
  uint32_t holder_ = 0;  // 0: free
  int64_t takenAt_ = 0;  // seconds since 1970; 0 while free
};

}  // namespace kcore
