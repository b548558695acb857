// The dispatch thread of the download manager: its tick, the engine interface it holds, the
// engine-folder reconciliation and the new-version check.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>
#include <vector>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/lifetime/process_objects.h"
#include "kestrix/common/log.h"
#include "kestrix/common/settings.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/download/base/clock.h"
#include "kestrix/download/base/download_timing.h"
#include "kestrix/download/base/settings_dialog_hook.h"
#include "kestrix/download/base/task_message_log.h"
#include "kestrix/download/engine/client_entry_points.h"
#include "kestrix/download/engine/engine_folder_id.h"
#include "kestrix/download/engine/service_control.h"
#include "kestrix/download/manager/p2p_manager.h"
#include "kestrix/download/task/compare_slot.h"
#include "kestrix/download/task/disk_choice.h"
#include "kestrix/download/task/engine_folder_ops.h"
#include "platform/waitable.h"

namespace kcore {
namespace {

// Cast to int because the result of creating the interface is an int, in which this code is
// negative.
constexpr int kRegdbClassNotReg = int(0x80040154u);

// The event is fetched on each call, and having none counts as not exiting.
bool appExitSet() {
  const std::shared_ptr<platform::Event> exit = kestrix::AppExitEvent();
  return exit && exit->isSet();
}

// The priority is kept in both records; one WithRecords call sets the two together so that they do
// not drift apart.
void setPriority(TaskImpl& task, uint32_t priority) {
  task.WithRecords([&](TaskProp& prop, TaskProgress& progress) {
    prop.priority = priority;
    progress.priority = int32_t(priority);
  });
}

}  // namespace

// Catches an interface still held when Run ends. StopSequence sets the pointer to null after its
// own release, so it is not released twice.
P2pManager::Dispatch::~Dispatch() {
  if (engine_) EngineReleaseInterface(engine_);
}

// One pass of the loop. The first pass with a disk configured only creates the interface and
// checks versions; later ones set the speed limit, step the queues and reconcile folders. The exit
// event is looked at again between the steps, because any of them may take a while.
P2pManager::Dispatch::Next P2pManager::Dispatch::Tick() {
  ++m_.ticks_;
  {
    std::lock_guard<std::recursive_mutex> lock(m_.queueLock_);
    // A view of the running queue, so the slot's lock is never held around a task mutex.
    std::vector<RunningTaskView> views;
    for (const auto& task : m_.running_) views.push_back({task->GetGameId(), task->ThreadRunning(), task->GetState()});
    CompareSlot::Instance().ClearIfStale(RunningTaskList(std::move(views)));
  }
  if (appExitSet()) return Next::Leave;

  const std::set<char16_t> disks = DiskSetFromText(Utf8ToWide(GetConfigString("config", "disk", "$", kConfigTextChars)));
  {
    std::lock_guard<std::recursive_mutex> lock(m_.queueLock_);
    // Disks() reads this set under the same lock, so it is replaced under it too.
    m_.disks_ = disks;
  }
  // Without a disk the tick ends here: no interface is created, the queues do not move, and the
  // hook runs again on each tick until a disk is set.
  if (disks.empty()) {
    TaskMessageLog::Instance().Append("未配置游戏盘");
    RunSettingsDialogHook();
    ThreadEx::PassGate();
    return Next::Wait;
  }
  if (!firstPass_) {
    m_.CreateEngineInterface(engine_);
    m_.CheckNewVersions();
    // Set even when no interface could be created; the repair pass below then tries again.
    firstPass_ = true;
    return Next::Wait;
  }
  if (appExitSet()) return Next::Leave;

  if (engine_) {
    // The setting is in KB/s and the engine takes bytes, so the default 1048576 becomes
    // 1073741824.
    const uint32_t speed = GetConfigInt("config", "speed", 1048576) << 10;  // 32-bit, as configured
    corvane_connection_information info{};
    const int got = engine_->GetConnectionInformation(&info);
    ThreadEx::PassGate();
    // Compared with what the engine reports, not with what was sent last: a restarted engine
    // comes back with its own limit and must get ours again.
    if (got == 0) {
      if (info.statistics.max_receive_rate_limit != speed) {
        // Upload gets half the download limit but at least 32 KB/s. At 40 KB/s, 40960 bytes, half
        // would be 20480, so 32768 is sent.
        const uint32_t upload = std::max<uint32_t>(speed / 2, 0x8000);
        // The two connection limits just read are handed back unchanged; only the rates are meant
        // to change.
        engine_->SetConnectionLimit(info.max_receive_connection_limit, info.max_send_connection_limit, speed, upload);
        ThreadEx::PassGate();
        kxlog()->info("set speed limit max down={}kb/s, max upload={}kb/s", speed >> 10, upload >> 10);
      }
      m_.lastSpeed_ = speed;
    }
    m_.StepQueues();
    corvane_connection_information ignored{};
    engine_->GetConnectionInformation(&ignored);  // the client library checks the service's memory here
    ThreadEx::PassGate();
  }

  // With dispatch_repair_passes at 3, every third pass that gets this far tries to replace a
  // missing interface and checks versions. Ticks that end early above are not counted.
  if (++passes_ >= std::max<uint32_t>(downloadTiming().dispatch_repair_passes, 1)) {
    m_.CreateEngineInterface(engine_);
    if (appExitSet()) return Next::Leave;
    m_.CheckNewVersions();
    passes_ = 0;
  }
  if (appExitSet()) return Next::Leave;
  m_.ReconcileEngineFolders(engine_);
  return Next::Wait;
}

// Suspended tasks also lose their engine folder, whereas running ones are only stopped. The
// interface is released last because removing a folder still needs it.
void P2pManager::Dispatch::StopSequence() {
  if (!engine_) return;
  {
    std::lock_guard<std::recursive_mutex> lock(m_.queueLock_);
    uint32_t state = 0;
    for (const auto& task : m_.suspended_) {
      // A task that refuses TryStop is passed over, so its folder stays as well.
      if (!task->TryStop(state)) continue;
      task->Stop(false);
      task->RemoveEngineFolder(engine_);
      ThreadEx::PassGate();
    }
    for (const auto& task : m_.running_) {
      if (task->TryStop(state)) task->Stop(false);
    }
  }
  EngineReleaseInterface(engine_);
  engine_ = nullptr;
}

uint32_t P2pManager::Run() {
  Dispatch dispatch(*this);
  const std::shared_ptr<platform::Event> quit = RunStopEvent();
  for (;;) {
    // A tick that sees the exit event leaves early; the stop sequence must still run, or the
    // tasks keep downloading and the interface is never released.
    if (dispatch.Tick() == Dispatch::Next::Leave) {
      dispatch.StopSequence();
      break;
    }
    const std::shared_ptr<platform::Event> exit = kestrix::AppExitEvent();
    std::vector<platform::Waitable*> objects;
    if (exit) objects.push_back(exit.get());
    if (quit) objects.push_back(quit.get());
    const uint32_t tick = downloadTiming().dispatch_tick_ms;
    // With no event to wait on, a plain sleep keeps the pace of the ticks.
    if (objects.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(tick));
      continue;
    }
    const uint32_t index = platform::waitForMultiple(objects, false, tick);
    // The subtraction is unsigned, so a timeout gives a number beyond the objects and the loop
    // goes on. With two events, only 0 and 1 lead to the stop.
    if (index - platform::kWaitObject0 < objects.size()) {
      dispatch.StopSequence();
      break;
    }
  }
  return 0;
}

// Does nothing while an interface is held. On failure the pointer stays null, so a later repair
// pass calls this again.
void P2pManager::CreateEngineInterface(corvane_interface*& engine) {
  if (engine) return;
  corvane_interface* created = nullptr;
  const int result = EngineCreateInterface(kEngineClientName, &created);
  ThreadEx::PassGate();
  if (result == 0 && created) {
    kxlog()->info("create p2psrv interface ok");
    engine = created;
    return;
  }
  kxlog()->error("create p2psrv fail(0x{:X})", uint32_t(result));
  // This call only registers the class again; the interface is created by a later call, once the
  // registration can be found.
  if (result == kRegdbClassNotReg) {
    services_.registerAgain ? services_.registerAgain() : RegisterEngineAgain();
    ThreadEx::PassGate();
  }
}

namespace {

// The engine passes the caller's 64-bit value through untouched; here it is the address of the
// vector. The id is copied, so it outlasts the folder object.
void collectFolderId(CFolderInfo* folder, uint64_t user) {
  auto* ids = reinterpret_cast<std::vector<corvane_id>*>(user);
  if (const corvane_id* id = folder->GetFolderId()) ids->push_back(*id);
}

}  // namespace

void P2pManager::ReconcileEngineFolders(corvane_interface* engine) {
  if (!engine) return;
  const int64_t now = NowSeconds();
  // The time is stored before the engine is asked, so an attempt that fails also waits out the
  // full spacing.
  if (now - lastReconcile_ < int64_t(downloadTiming().reconcile_spacing_s)) return;
  lastReconcile_ = now;

  uint32_t change = 0;
  const int got = engine->GetLastChange(&change);
  ThreadEx::PassGate();
  // The folders are listed only when the change number is new; 0 counts as nothing to look at.
  if (got != 0 || change == 0 || change == lastChange_) return;
  lastChange_ = change;

  std::vector<corvane_id> ids;
  corvane_bstr list = nullptr;
  const int listed = engine->EnumFolders(0, &list, &collectFolderId, reinterpret_cast<uint64_t>(&ids));
  ThreadEx::PassGate();
  // The list is freed before the result is checked, so an error does not leak it. The ids needed
  // are already in the vector.
  if (list) engine->FreeFolderList(list);
  if (listed != 0) return;

  // Only running tasks own a folder here; one that belongs to a waiting or suspended task is
  // removed as well. The lock is taken afresh for each id and let go before RemoveFolder, so the
  // engine call does not hold up the queues.
  for (const corvane_id& id : ids) {
    if (appExitSet()) return;
    bool owned = false;
    {
      std::lock_guard<std::recursive_mutex> lock(queueLock_);
      for (const auto& task : running_) {
        if (appExitSet()) return;
        const corvane_id taskId = GameFolderId(task->GetGameId());
        if (std::memcmp(taskId.bytes, id.bytes, sizeof(id.bytes)) == 0) {
          owned = true;
          break;
        }
      }
    }
    if (owned) continue;
    engine->RemoveFolder(&id);
    ThreadEx::PassGate();
    kxlog()->info("[{:s}]:is deleted(adjust corvane queue)", FolderIdDisplayName(id));
  }
}

// Builds a fresh task for each active game, then goes through the running, suspended, failed and
// waiting tasks in turn. Each pass takes out the candidates it has dealt with, and what remains at
// the end is queued.
void P2pManager::CheckNewVersions() {
  ++versionChecks_;
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  if (appExitSet()) return;
  std::map<uint32_t, std::shared_ptr<TaskImpl>> candidates;
  // Without disks there are no candidates, so nothing is queued, yet the pass over errors_ still
  // drops its entries without requeue.
  if (!disks_.empty()) {
    std::vector<std::pair<uint32_t, uint32_t>> active;
    Database().GetActiveGameIds(active);
    for (const auto& [gid, unused] : active) {
      if (gid == 0) continue;
      auto task = NewTask();
      if (!task->Init(gid, false, true, 0)) continue;
      task->SetDisks(disks_);
      candidates[gid] = std::move(task);
    }
  }

  if (appExitSet()) return;
  for (auto it = running_.begin(); it != running_.end();) {
    const std::shared_ptr<TaskImpl> task = *it;
    const uint32_t gid = task->GetGameId();
    const auto c = candidates.find(gid);
    if (c == candidates.end()) {
      ++it;
      continue;
    }
    if (task->GetProp().version == c->second->GetProp().version) {
      candidates.erase(c);
      ++it;
      continue;
    }
    uint32_t state = 0;
    // If the old task cannot be stopped it keeps running and the candidate is dropped; the next
    // check builds it again. Stop and the removal from the queue come only after TryStop has
    // agreed.
    if (!task->TryStop(state)) {
      kxlog()->info("game({}) have a new version,but can not be stopped.auto update it later", gid);
      candidates.erase(c);
      ++it;
      continue;
    }
    task->Stop(false);
    it = running_.erase(it);
    // The replacement stays among the candidates and so reaches waiting_ at the end, forced and
    // with top priority, unless the same game is also suspended.
    c->second->WithRecords([](TaskProp& prop, TaskProgress&) { prop.force = 1; });
    setPriority(*c->second, NextTopPriority());
    kxlog()->info("game({}) have a new version,stop curtask, add new", gid);
  }

  if (appExitSet()) return;
  // A suspended task is kept whatever its version, and its candidate is discarded.
  for (const auto& task : suspended_) candidates.erase(task->GetGameId());

  if (appExitSet()) return;
  for (auto it = errors_.begin(); it != errors_.end();) {
    TaskErrorEntry& entry = it->second;
    const auto c = candidates.find(entry.task->GetGameId());
    if (c == candidates.end()) {
      // Only entries that would be dropped anyway go now; a failed first download or repair
      // (its game no longer reads 2, 3 or 5) must still come back after the expiry.
      if (!entry.requeue) {
        it = errors_.erase(it);
      } else {
        ++it;
      }
      continue;
    }
    const uint8_t repair = c->second->GetProp().repair;
    // The failed task itself is kept and brought up to date with the new repair value and disks.
    // Its candidate goes, so the game is not queued a second time.
    setPriority(*entry.task, 6);
    entry.task->WithRecords([&](TaskProp& prop, TaskProgress&) { prop.repair = repair; });
    entry.task->SetDisks(disks_);
    candidates.erase(c);
    ++it;
  }

  if (appExitSet()) return;
  for (const auto& task : waiting_) {
    const auto c = candidates.find(task->GetGameId());
    if (c == candidates.end()) continue;
    const TaskProp candidate = c->second->GetProp();
    task->WithRecords([&](TaskProp& prop, TaskProgress& progress) {
      prop.repair = candidate.repair;
      // Only priorities 1 to 5 follow the candidate: a 4 becomes its 3, while the 6 given to
      // failed tasks above, or any higher value, is left as it is.
      if (prop.priority >= 1 && prop.priority <= 5) {
        prop.priority = candidate.priority;
        progress.priority = int32_t(candidate.priority);
      }
    });
    task->SetDisks(disks_);
    candidates.erase(c);
  }

  if (appExitSet()) return;
  for (auto& [gid, task] : candidates) waiting_.push_back(std::move(task));
  // One sort after all the additions puts the new tasks and the changed priorities in order
  // together.
  SortWaitingLocked();
}

}  // namespace kcore
