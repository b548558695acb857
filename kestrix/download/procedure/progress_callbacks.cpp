#include "kestrix/download/procedure/progress_callbacks.h"

#include <algorithm>

#include "kestrix/catalogue/records/game_status.h"
#include "kestrix/download/base/thread_ex.h"
#include "kestrix/download/engine/host_progress.h"
#include "kestrix/download/thread/task_impl.h"

namespace kcore {
namespace {

TaskImpl& taskOf(fs_progress* block) { return *reinterpret_cast<TaskImpl*>(FromFsProgress(block)->context); }

// The state a callback shows, without SetState's zeroing: the callback sets every field itself.
void showState(TaskProp& prop, TaskProgress& progress, TaskState state) {
  progress.state = uint32_t(state);
  prop.stateMirror = uint32_t(state);
}

void clearRates(TaskProgress& p) {
  p.connections = 0;
  p.speed = 0;
  p.timeLeft = 0;
  p.elapsed = 0;
}

}  // namespace

int PlanningProgress(fs_progress* raw) {
  const HostProgress& block = *FromFsProgress(raw);
  TaskImpl& task = taskOf(raw);
  ThreadEx::PassGate();
  // The stage mark belongs to the task thread, which is the thread running this callback.
  const uint32_t stage = uint32_t(block.status);
  double percent = 100;
  if (stage >= task.compareStageMark) {
    task.compareStageMark = stage;
    if (block.bytes_total != 0) {
      const double done = double(block.bytes_done) * 100.0 / double(block.bytes_total);
      percent = std::min(100.0, std::max(0.0, done)) * 0.5 + (stage > 1 ? 50 : 0);
    }
  }
  task.WithRecords([&](TaskProp& prop, TaskProgress& p) {
    clearRates(p);
    showState(prop, p, TaskState::Comparing);
    SetWideField(p.errorText, u"");
    p.percent = int32_t(percent);
    p.percentF = float(percent);
    p.bytesTransferred = int64_t(block.bytes_done);
    p.bytesToUpdate = int64_t(block.bytes_total);
    p.totalBytes = int64_t(block.bytes_total);
  });
  return task.WaitExit(0) ? -1 : 0;
}

int CommitProgress(fs_progress* raw) {
  const HostProgress& block = *FromFsProgress(raw);
  TaskImpl& task = taskOf(raw);
  ThreadEx::PassGate();
  // Capped: done bytes above the total (an engine's slip) must not show nonsense or overflow.
  const double percent =
      block.bytes_total == 0 ? 100 : std::min(100.0, double(block.bytes_done) * 100.0 / double(block.bytes_total));
  task.WithRecords([&](TaskProp& prop, TaskProgress& p) {
    if (block.status == 2) showState(prop, p, TaskState::UpdateFiles);
    clearRates(p);
    p.percent = int32_t(percent);
    p.percentF = float(percent);
    p.totalBytes = int64_t(block.bytes_total);
    p.bytesTransferred = int64_t(block.bytes_done);
    SetWideField(p.errorText, u"");
  });
  return task.WaitExit(0) ? -1 : 0;
}

}  // namespace kcore
