/*
 * Keeps one process-wide holder, a game id, together with the second it was taken, both changed
 * only under one lock. A task takes the slot and gives it back by the same id. ClearIfStale is the
 * other way out: it asks the running queue about the holder once the slot is old enough.
 */
#include "kestrix/download/task/compare_slot.h"

#include <fmt/format.h>

#include "kestrix/common/log.h"
#include "kestrix/download/base/clock.h"
#include "kestrix/download/base/download_timing.h"
#include "kestrix/download/base/task_message_log.h"
#include "kestrix/download/base/thread_ex.h"

namespace kcore {
namespace {

bool isComparing(uint32_t state) { return state == 2 || state == 8 || state == 9 || state == 10; }

}  // namespace

std::optional<RunningTaskView> RunningTaskList::Find(uint32_t gameId) const {
  for (const RunningTaskView& t : tasks_)
    if (t.gameId == gameId) return t;
  return std::nullopt;
}

CompareSlot& CompareSlot::Instance() {
  static CompareSlot* slot = new CompareSlot;
  return *slot;
}

bool CompareSlot::TryAcquire(uint32_t gameId) {
  // The gate is passed before the lock is taken, so a thread kept there does not hold up the
  // others.
  ThreadEx::PassGate();
  std::lock_guard<std::mutex> lock(lock_);
  if (holder_ != 0) return false;
  holder_ = gameId;
  takenAt_ = NowSeconds();
  kxlog()->info("require index compare ok,gameid={}", gameId);
  return true;
}

bool CompareSlot::Release(uint32_t gameId) {
  std::lock_guard<std::mutex> lock(lock_);
  if (holder_ != gameId) {
    kxlog()->info("free index compare fail,id={},in_id={}", holder_, gameId);
    return false;
  }
  holder_ = 0;
  takenAt_ = 0;
  kxlog()->info("free index compare ok,id={}", gameId);
  return true;
}

uint32_t CompareSlot::GetHolder() {
  std::lock_guard<std::mutex> lock(lock_);
  return holder_;
}

void CompareSlot::ClearIfStale(const RunningTasks& running) {
  std::lock_guard<std::mutex> lock(lock_);
  // With a limit of 10 s, a slot taken at second 100 is left alone up to 109 and examined from 110
  // on.
  if (holder_ == 0 || NowSeconds() - takenAt_ < int64_t(downloadTiming().compare_stale_s)) return;
  std::string text;
  const std::optional<RunningTaskView> task = running.Find(holder_);
  if (!task) {
    text = fmt::format("check compare,game({}) task is not in download task queue,clear it.", holder_);
  } else if (!task->threadAlive || !isComparing(task->state)) {
    text = fmt::format("check compare,game({}) is not exist or compare end,clear it.", holder_);
  } else {
    return;
  }
  // Cleared only now because the text above still needed the holder's id.
  holder_ = 0;
  takenAt_ = 0;
  kxlog()->info("{}", text);
  TaskMessageLog::Instance().Append(text);
}

}  // namespace kcore
