// The task queues of the download manager: adding, re-queueing, retiring, starting, deleting,
// suspending, resuming and moving tasks, and the copies other threads read.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/records/game_status.h"
#include "kestrix/common/log.h"
#include "kestrix/common/settings.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/download/base/clock.h"
#include "kestrix/download/base/download_timing.h"
#include "kestrix/download/base/task_message_log.h"
#include "kestrix/download/manager/p2p_manager.h"
#include "kestrix/download/task/engine_folder_ops.h"

namespace kcore {
namespace {

// Moves each game's task between four holders: waiting, running, suspended and the error set. New
// tasks enter the waiting queue in priority order, and StepQueues, the periodic step, requeues
// expired errors, retires failed and finished tasks and then starts waiting ones while there are
// free slots. A running task leaves early only after its TryStop agrees; a refusal leaves it where
// it is and is reported. Adding a game first clears its error entry and compares its version with
// the queued task, so a game is not held twice. Readers on other threads get copies made under the
// queue lock.
constexpr uint32_t kPaused = uint32_t(TaskState::Paused);
constexpr uint32_t kFailed = uint32_t(TaskState::Error);
constexpr uint32_t kFinished = uint32_t(TaskState::Done);

// [config] tasks; 0 counts as 1.
size_t taskLimit() {
  const uint32_t limit = GetConfigInt("config", "tasks", 4);
  // A limit of 0 would keep the start loop in StepQueues from ever running, so no waiting task
  // would start.
  return limit == 0 ? 1 : limit;
}

uint32_t now32() { return uint32_t(NowSeconds()); }

std::string nameOf(const TaskProp& prop) { return WideToUtf8(WideField(prop.name)); }

// The same task stays: same version and not newly forced.
bool sameTask(const TaskProp& prop, uint32_t version, bool force) {
  // With version 5 queued unforced, adding version 5 with force gives false and the task is
  // replaced. If the queued one was already forced, a second forced or an unforced add of version
  // 5 gives true and it stays.
  return prop.version == version && !(force && !prop.force);
}

void sendMessage(const std::string& text, bool asError) {
  TaskMessageLog::Instance().Append(text);
  if (asError) kxlog()->error("{}", text);
  else kxlog()->info("{}", text);
}

}  // namespace

// Returns a second reference and leaves the queue as it is, so the caller's task stays alive even
// after TakeTask has dropped the queue's own reference. The caller holds the queue lock.
std::shared_ptr<TaskImpl> P2pManager::FindTask(Queue& queue, uint32_t gid) {
  for (const auto& task : queue)
    if (task->GetGameId() == gid) return task;
  return nullptr;
}

std::shared_ptr<TaskImpl> P2pManager::TakeTask(Queue& queue, uint32_t gid) {
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if ((*it)->GetGameId() != gid) continue;
    std::shared_ptr<TaskImpl> task = std::move(*it);
    // Erasing right after the move matters: the moved-from slot is null, and the loops over the
    // queues dereference each entry without a check. The remaining tasks keep their order.
    queue.erase(it);
    return task;
  }
  return nullptr;
}

// The services, database included, are set here so that they are in place before the caller runs
// Init or InitFromRecord on the task.
std::shared_ptr<TaskImpl> P2pManager::NewTask() {
  auto task = std::make_shared<TaskImpl>();
  task->SetServices(services_.tasks);
  return task;
}

// Needs the queue lock: while the keys are gathered the tasks are moved out and the queue holds
// null pointers until it is refilled.
void P2pManager::SortInWaitingOrder(Queue& queue) {
  // Keys read once, each under its task's mutex; the sort itself takes no lock.
  std::vector<std::pair<std::pair<uint32_t, uint32_t>, std::shared_ptr<TaskImpl>>> keyed;
  keyed.reserve(queue.size());
  for (auto& task : queue) {
    // The two keys only: the whole record is kilobytes of fixed text fields.
    const auto key = task->WithRecords([](const TaskProp& prop, const TaskProgress&) {
      return std::pair<uint32_t, uint32_t>(prop.priority, prop.clickCount);
    });
    keyed.push_back({key, std::move(task)});
  }
  // Pairs compare by priority first and click count second, highest first: (6,0) comes before
  // (1,900), which comes before (1,20). Equal pairs keep their arrival order because the sort is
  // stable.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  queue.clear();
  for (auto& [key, task] : keyed) queue.push_back(std::move(task));
}

void P2pManager::SortWaitingLocked() { SortInWaitingOrder(waiting_); }

// emplace does not overwrite, so a task already in the set would keep its old time and flag. The
// delete paths therefore take an old entry out before they add the task again.
void P2pManager::AddErrorLocked(const std::shared_ptr<TaskImpl>& task, bool requeue) {
  errors_.emplace(task.get(), TaskErrorEntry{task, now32(), requeue});
}

// Taking a game out of the set also cancels its pending requeue. Without that, StepQueues could
// later put the old task beside a newly added one. Null when the game has no entry.
std::shared_ptr<TaskImpl> P2pManager::TakeErrorLocked(uint32_t gid) {
  for (auto it = errors_.begin(); it != errors_.end(); ++it) {
    if (it->second.task->GetGameId() != gid) continue;
    std::shared_ptr<TaskImpl> task = std::move(it->second.task);
    errors_.erase(it);
    return task;
  }
  return nullptr;
}

uint32_t P2pManager::NextTopPriority() {
  std::lock_guard<std::mutex> lock(counterLock_);
  // The first call gives 6, the next 7, so a game moved to the top later ranks above one moved
  // earlier.
  return 6 + topCounter_++;
}

// Returns true both when a new task was queued and when an equal one already exists; queued tells
// the two apart. On a false return queued is still true, so the return value has to be read first.
bool P2pManager::AddTask(uint32_t gid, bool& queued, bool force, bool repair, char16_t disk) {
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  queued = true;
  if (TakeErrorLocked(gid)) kxlog()->info("add task,it is in err queue,igore. gid={},force={}", gid, force);

  GameTaskInfo info;
  if (!Database().GetGameTaskInfo(info, gid)) {
    kxlog()->info("add task to wait queue fail,get game info err。 gid={},force={}", gid, force);
    return false;
  }
  const uint32_t version = uint32_t(info.idcver);

  if (auto task = FindTask(running_, gid)) {
    if (sameTask(task->GetProp(), version, force)) {
      kxlog()->info("add task({}), the same game is donwloading", gid);
      queued = false;
      return true;
    }
    kxlog()->info("add task,task is in running queue,gid={},force={}", gid, force);
    uint32_t state = 0;
    // TryStop is asked before anything changes. When it refuses, the running task stays in its
    // queue, no new task is made and the caller gets false.
    if (!task->TryStop(state)) {
      sendMessage(fmt::format("add donwload,game({}) cannot be stopped,state={},force={},please try later", gid, state,
                              unsigned(force)),
                  true);
      return false;
    }
    kxlog()->info("add task({}),it can be stopped,del and add new", gid);
    task->Stop(false);
    // The local pointer still owns the task after it has left the queue, so it lives until the end
    // of this block.
    TakeTask(running_, gid);
  }
  if (auto task = FindTask(suspended_, gid)) {
    if (sameTask(task->GetProp(), version, force)) {
      kxlog()->info("add task({}), a game have same ver is suspend", gid);
      queued = false;
      return true;
    }
    TakeTask(suspended_, gid);
    kxlog()->info("add task,erase suspended task,gid={},force={}", gid, force);
  }
  if (auto task = FindTask(waiting_, gid)) {
    if (sameTask(task->GetProp(), version, force)) {
      kxlog()->info("add task({}), a game have same ver is in wait queue", gid);
      queued = false;
      return true;
    }
    TakeTask(waiting_, gid);
    kxlog()->info("add task({}), the game have new ver. del and create new task", gid);
  }

  auto task = NewTask();
  task->InitFromRecord(gid, force, repair, info);
  // A disk of 0 means no choice and offers the manager's whole disk set; any other value, such as
  // D, limits the task to that one disk.
  task->SetDisks(disk ? std::set<char16_t>{disk} : disks_);
  waiting_.push_back(std::move(task));
  // The task is only queued here. StepQueues starts it once a slot is free and its turn has come.
  SortWaitingLocked();
  return true;
}

// Batch form of AddTask with one database read and one sort for all the games. Ids are added to
// queued, which is not cleared first, and only for games that got a new task; after a database
// failure it is left untouched.
void P2pManager::AddTasks(const std::set<uint32_t>& gids, std::set<uint32_t>& queued, bool force, char16_t disk) {
  if (gids.empty()) return;
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  // Holds the games that may still need a new task. The passes below remove those with an equal
  // task, a refused stop or no record; a game whose old task was dropped stays in and gets a new
  // one at the end.
  std::set<uint32_t> pending = gids;
  std::map<uint32_t, GameTaskInfo> infos;
  if (!Database().GetGameTaskInfos(pending, infos)) {
    kxlog()->info("add task to wait queue fail,get game infos err");
    return;
  }
  // Old error entries go first, so that none of them is requeued later beside the task made here.
  for (auto it = errors_.begin(); it != errors_.end();) {
    const uint32_t gid = it->second.task->GetGameId();
    if (!pending.count(gid)) {
      ++it;
      continue;
    }
    kxlog()->info("add task,it is in err queue,igore. gid={},force={}", gid, force);
    it = errors_.erase(it);
  }

  for (auto it = running_.begin(); it != running_.end() && !pending.empty();) {
    const std::shared_ptr<TaskImpl> task = *it;
    const uint32_t gid = task->GetGameId();
    if (!pending.count(gid)) {
      ++it;
      continue;
    }
    const auto info = infos.find(gid);
    if (info == infos.end()) {
      // Without a record there is no version to compare, so the existing task is left running and
      // the game is dropped from the batch.
      pending.erase(gid);
      kxlog()->info("add task to wait queue,con't find game info,ignore it({})", gid);
      ++it;
      continue;
    }
    if (sameTask(task->GetProp(), uint32_t(info->second.idcver), force)) {
      pending.erase(gid);
      kxlog()->info("add task,same task({}), it is already running", gid);
      ++it;
      continue;
    }
    uint32_t state = 0;
    if (!task->TryStop(state)) {
      // A refused stop also takes the game out of pending; otherwise the last loop would queue a
      // second task beside the running one.
      pending.erase(gid);
      sendMessage(fmt::format("add donwload,game({}) cannot be stopped,state={},please try later", gid, state), true);
      ++it;
      continue;
    }
    task->Stop(false);
    it = running_.erase(it);
    kxlog()->info("add task({}),force update or have new ver。del and create new", gid);
  }

  // A suspended or waiting task of a pending game: one of the same version keeps the game out of
  // the new tasks; any other leaves its queue for a new task.
  const auto replaceChanged = [&](Queue& queue, const char* queueName, bool logReplaced) {
    for (auto it = queue.begin(); it != queue.end();) {
      const uint32_t gid = (*it)->GetGameId();
      const auto info = infos.find(gid);
      if (!pending.count(gid)) {
        ++it;
      } else if (info == infos.end()) {
        pending.erase(gid);
        ++it;
      } else if (!sameTask((*it)->GetProp(), uint32_t(info->second.idcver), force)) {
        if (logReplaced) {
          const TaskProp prop = (*it)->GetProp();
          kxlog()->info("add task({}), del from wait queue and create new,force={},newver={}", gid,
                        unsigned(force && !prop.force), unsigned(prop.version != uint32_t(info->second.idcver)));
        }
        it = queue.erase(it);
      } else {
        pending.erase(gid);
        kxlog()->info("add task({}), a game have same ver is {}", gid, queueName);
        ++it;
      }
    }
  };
  // The suspended queue goes first: a game kept there leaves pending, and the pass over the
  // waiting queue then ignores it.
  replaceChanged(suspended_, "suspend", false);
  replaceChanged(waiting_, "wait", true);

  const std::set<char16_t> disks = disk ? std::set<char16_t>{disk} : disks_;
  for (const uint32_t gid : pending) {
    const auto info = infos.find(gid);
    if (info == infos.end()) {
      kxlog()->info("add task({}) to wait queue,con't find game info,ignore it2", gid);
      continue;
    }
    auto task = NewTask();
    task->InitFromRecord(gid, force, false, info->second);
    task->SetDisks(disks);
    queued.insert(gid);
    waiting_.push_back(std::move(task));
  }
  SortWaitingLocked();
}

// Puts a game into the suspended queue with a fresh task in the paused state. Unlike AddTask it
// does not compare versions: whatever task the game had is dropped, unless a running one refuses
// to stop.
bool P2pManager::AddSuspendedTask(uint32_t gid, bool force) {
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  TakeErrorLocked(gid);
  if (auto task = FindTask(running_, gid)) {
    uint32_t state = 0;
    if (!task->TryStop(state)) {
      sendMessage(fmt::format("add suspend task,game({}) can not be stopped,state={},force={},please try later", gid,
                              state, unsigned(force)),
                  true);
      return false;
    }
    task->Stop(false);
    TakeTask(running_, gid);
  }
  // The returned pointers are ignored on purpose: dropping them releases the queues' references to
  // the old tasks.
  TakeTask(suspended_, gid);
  TakeTask(waiting_, gid);
  auto task = NewTask();
  if (!task->Init(gid, force, false, kPaused)) return false;
  task->SetDisks(disks_);
  suspended_.push_back(std::move(task));
  SortInWaitingOrder(suspended_);
  return true;
}

// Returns false only when a running task refuses to stop; a game with no task at all counts as
// deleted. The removed task is not released at once but stays in the error set until its entry
// expires.
bool P2pManager::DeleteTask(uint32_t gid) {
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  std::shared_ptr<TaskImpl> removed;
  if (auto task = TakeTask(waiting_, gid)) {
    task->Stop(false);
    removed = std::move(task);
  }
  if (auto task = TakeTask(suspended_, gid)) {
    task->Stop(false);
    task->RemoveEngineFolder(nullptr);  // on an interface of the calling thread
    removed = std::move(task);
  }
  if (auto task = FindTask(running_, gid)) {
    uint32_t state = 0;
    if (!task->TryStop(state)) {
      sendMessage(fmt::format("delete,game({}) cannot be stopped,state={},please del later", gid, state), true);
      return false;
    }
    task->Stop(false);
    TakeTask(running_, gid);
    removed = std::move(task);
  }
  // Taking the entry out and adding it again with requeue off turns a failed task that was due to
  // come back into a deleted one, and its holding time starts anew.
  if (auto task = TakeErrorLocked(gid)) removed = std::move(task);
  if (removed) AddErrorLocked(removed, false);
  return true;
}

bool P2pManager::DeleteTasks(const std::set<uint32_t>& gids, std::set<uint32_t>& deleted) {
  if (gids.empty()) return false;
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  // Starts with the full request, and only refused running games are taken out. Ids without a task
  // are thus reported as deleted, and the function returns true even when some games were refused.
  deleted = gids;
  Queue removed;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (!gids.count((*it)->GetGameId())) {
      ++it;
      continue;
    }
    (*it)->Stop(false);
    removed.push_back(std::move(*it));
    it = waiting_.erase(it);
  }
  for (auto it = suspended_.begin(); it != suspended_.end();) {
    if (!gids.count((*it)->GetGameId())) {
      ++it;
      continue;
    }
    (*it)->Stop(false);
    (*it)->RemoveEngineFolder(nullptr);
    removed.push_back(std::move(*it));
    it = suspended_.erase(it);
  }
  std::string refused;
  for (auto it = running_.begin(); it != running_.end();) {
    // The id is read before the task is moved into removed, since the slot is null after that.
    const uint32_t gid = (*it)->GetGameId();
    if (!gids.count(gid)) {
      ++it;
      continue;
    }
    uint32_t state = 0;
    if (!(*it)->TryStop(state)) {
      deleted.erase(gid);
      // Builds a comma-separated list for a single message: refusing 7 and then 9 gives "7,9".
      refused += (refused.empty() ? "" : ",") + std::to_string(gid);
      ++it;
      continue;
    }
    (*it)->Stop(false);
    removed.push_back(std::move(*it));
    it = running_.erase(it);
  }
  for (auto it = errors_.begin(); it != errors_.end();) {
    if (!gids.count(it->second.task->GetGameId())) {
      ++it;
      continue;
    }
    removed.push_back(std::move(it->second.task));
    it = errors_.erase(it);
  }
  if (!refused.empty()) sendMessage(fmt::format("delete,games({})can't not be stopped,please try later", refused), false);
  // Added only after the walk over the error set, so that the walk meets older entries alone. Each
  // task gets a new time and is not requeued.
  for (const auto& task : removed) AddErrorLocked(task, false);
  return true;
}

// Returns true when the game ends up suspended and also when it has no waiting or running task.
// False means a running task refused and goes on running.
bool P2pManager::SuspendTask(uint32_t gid) {
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  if (auto task = TakeTask(waiting_, gid)) {
    task->Stop(true);
    // ResumeTask accepts only tasks in the paused state, so the state has to be set before the
    // task can be resumed.
    task->SetState(kPaused);
    suspended_.push_back(std::move(task));
  }
  auto task = FindTask(running_, gid);
  if (!task) return true;
  uint32_t state = 0;
  if (!task->TryStop(state)) {
    sendMessage(fmt::format("suspend,games({})can't not be stopped,please try later", gid), false);
    return false;
  }
  // Both suspend paths pass true to Stop, while the delete, replace and retire paths pass false.
  task->Stop(true);
  task->SetState(kPaused);
  TakeTask(running_, gid);
  suspended_.push_back(std::move(task));
  return true;
}

void P2pManager::ResumeTask(uint32_t gid) {
  const size_t limit = taskLimit();
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  auto task = FindTask(suspended_, gid);
  // A game that is not suspended, or whose task is in another state, is ignored without a message.
  if (!task || task->GetState() != kPaused) return;
  TakeTask(suspended_, gid);
  // A free slot is used at once, ahead of tasks already waiting. With a limit of 4, a resume at 3
  // running starts the task, while at 4 running it goes to the waiting queue.
  if (running_.size() < limit) {
    task->Start();
    running_.push_back(std::move(task));
  } else {
    task->SetState(0);
    // No sort is needed here, because StepQueues sorts the waiting queue before it picks the next
    // task.
    waiting_.push_back(std::move(task));
  }
}

// Works on waiting games only. Returns the new priority, at least 6 until the counter wraps, or 0
// when the game is not waiting; in that case no number is used up.
uint32_t P2pManager::MoveTaskToTop(uint32_t gid) {
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  uint32_t priority = 0;
  if (auto task = TakeTask(waiting_, gid)) {
    priority = NextTopPriority();
    // Both records get the number: the sort reads the one in prop, while the copies handed to
    // readers carry the one in progress.
    task->WithRecords([&](TaskProp& prop, TaskProgress& progress) {
      prop.priority = priority;
      progress.priority = int32_t(priority);
    });
    waiting_.insert(waiting_.begin(), std::move(task));
  }
  SortWaitingLocked();
  return priority;
}

int P2pManager::GetRunningTaskCount() {
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  return int(running_.size());
}

void P2pManager::GetTaskProgressList(std::vector<TaskProgress>& out, uint32_t max) {
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  out.clear();
  for (const Queue* queue : {&running_, &suspended_, &waiting_}) {
    for (const auto& task : *queue) {
      // A max of 0 means no limit. Otherwise running tasks fill the list first: with max 5, three
      // running and four suspended tasks give three running and two suspended ones, and no waiting
      // one.
      if (max != 0 && out.size() >= max) return;
      out.push_back(task->GetProgress());
    }
  }
}

void P2pManager::GetQueueSnapshot(std::vector<TaskProgress>& out, bool runningOnly) {
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  out.clear();
  if (runningOnly) {
    for (const auto& task : running_) out.push_back(task->GetProgress());
  } else {
    for (const auto& task : waiting_) out.push_back(task->GetProgress());
    for (const auto& task : suspended_) out.push_back(task->GetProgress());
  }
  // Ordered by click count alone, so this is not the order in which tasks start: a game moved to
  // the top does not come first here for that reason.
  std::stable_sort(out.begin(), out.end(),
                   [](const TaskProgress& a, const TaskProgress& b) { return a.clickCount > b.clickCount; });
}

void P2pManager::GetQueueSnapshots(std::vector<TaskProgress>& running, std::vector<TaskProgress>& rest) {
  // GetQueueSnapshot locks again inside this hold, which works only because the queue lock is
  // recursive.
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  GetQueueSnapshot(running, true);
  GetQueueSnapshot(rest, false);
}

// The returned reference keeps the task alive after the lock is released, but the task may change
// queues at any moment from then on.
std::shared_ptr<TaskImpl> P2pManager::TaskOf(uint32_t gid) {
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  for (Queue* queue : {&running_, &suspended_, &waiting_})
    if (auto task = FindTask(*queue, gid)) return task;
  return nullptr;
}

// When the game has no queued task, out is left as it was. Tasks in the error set are not
// searched.
bool P2pManager::GetTaskProp(uint32_t gid, TaskProp* out) {
  if (!out) return false;
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  for (Queue* queue : {&running_, &suspended_, &waiting_}) {
    if (auto task = FindTask(*queue, gid)) {
      *out = task->GetProp();
      return true;
    }
  }
  return false;
}

// The order of the steps matters: expired errors return to the waiting queue and retired tasks
// free their slots before the start loop, so both can take effect in the same call.
void P2pManager::StepQueues() {
  const size_t limit = taskLimit();
  const bool dump = GetConfigInt("config", "outputqueue", 0) != 0;
  const int64_t expiry = downloadTiming().error_expiry_s;
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  const uint32_t now = now32();
  for (auto it = errors_.begin(); it != errors_.end();) {
    // The subtraction is done in 64 bits so that a clock set back gives a small negative age: 100
    // minus 160 is -60 and the entry stays, where 32-bit unsigned arithmetic would make it look
    // long expired. With an expiry of 60, an entry from second 1000 stays at 1060 and leaves at
    // 1061.
    if (int64_t(now) - int64_t(it->second.time) <= expiry) {
      ++it;
      continue;
    }
    // Moved out before the erase, so that the task survives the removal of its entry.
    TaskErrorEntry entry = std::move(it->second);
    it = errors_.erase(it);
    if (!entry.requeue) continue;
    entry.task->SetState(0);
    entry.task->WithRecords([](TaskProp& prop, TaskProgress& progress) {
      // A returning task loses any priority given by MoveTaskToTop, so games moved to the top go
      // ahead of it.
      prop.priority = 1;
      progress.priority = 1;
    });
    const TaskProp prop = entry.task->GetProp();
    waiting_.push_back(entry.task);
    TaskMessageLog::Instance().Append(fmt::format("将异常任务重新添加到等待队列,gid={},name={},path={}", prop.gameId,
                                                  nameOf(prop), WideToUtf8(WideField(prop.downloadPath))));
  }

  for (auto it = running_.begin(); it != running_.end();) {
    // A copy, not a reference: the queue slot is erased below while the task is still being
    // stopped and read.
    const std::shared_ptr<TaskImpl> task = *it;
    const uint32_t state = task->GetState();
    if (state != kFailed && state != kFinished) {
      ++it;
      continue;
    }
    uint32_t reported = 0;
    // The answer is ignored because the task has already failed or finished and leaves the queue
    // either way. The branches below use the state read earlier, not a later one.
    task->TryStop(reported);
    it = running_.erase(it);
    task->Stop(false);
    // A finished task is simply released; only a failed one is logged, has its game status
    // recomputed and enters the error set.
    if (state != kFailed) continue;
    const TaskProp prop = task->GetProp();
    const bool byHand = task->Stopped();
    TaskMessageLog::Instance().Append(
        fmt::format("[{}:{}]:下载任务{}结束", prop.gameId, nameOf(prop), byHand ? "手动" : "异常"));
    Database().RecomputeGameStatus({prop.gameId});
    AddErrorLocked(task, !byHand);
  }

  DumpQueuesLocked(dump);
  SortWaitingLocked();
  // With a limit of 4, two running and five waiting, two tasks start and three keep waiting. If
  // the limit was lowered below the running count, nothing is stopped; new starts pause until
  // enough tasks have left.
  while (running_.size() < limit && !waiting_.empty()) {
    std::shared_ptr<TaskImpl> task = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    task->Start();
    running_.push_back(std::move(task));
  }
}

void P2pManager::DumpQueues() {
  const bool dump = GetConfigInt("config", "outputqueue", 0) != 0;
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  DumpQueuesLocked(dump);
}

// The flag is passed in so that callers can read the setting before they take the queue lock.
// Suspended tasks and error entries are not printed.
void P2pManager::DumpQueuesLocked(bool enabled) {
  if (!enabled) return;
  auto line = [](const char* head, TaskImpl& task) {
    const TaskProp prop = task.GetProp();
    return fmt::format("{}: name={},gid={},path={},state={},fup={},fp={}", head, nameOf(prop), prop.gameId,
                       WideToUtf8(WideField(prop.downloadPath)), task.GetState(), unsigned(prop.force),
                       unsigned(prop.repair));
  };
  kxlog()->info("runingqueue size={}", running_.size());
  for (const auto& task : running_) kxlog()->info("{}", line("run", *task));
  kxlog()->info("waitingqueue size={}", waiting_.size());
  for (const auto& task : waiting_) kxlog()->info("{}", line("wait", *task));
}

namespace {
std::vector<uint32_t> idsOf(const std::vector<std::shared_ptr<TaskImpl>>& queue) {
  std::vector<uint32_t> ids;
  for (const auto& task : queue) ids.push_back(task->GetGameId());
  return ids;
}
}  // namespace

std::vector<uint32_t> P2pManager::WaitingGameIds() {
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  return idsOf(waiting_);
}
std::vector<uint32_t> P2pManager::RunningGameIds() {
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  return idsOf(running_);
}
std::vector<uint32_t> P2pManager::SuspendedGameIds() {
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  return idsOf(suspended_);
}
std::vector<uint32_t> P2pManager::ErrorGameIds() {
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  std::vector<uint32_t> ids;
  for (const auto& [key, entry] : errors_) ids.push_back(entry.task->GetGameId());
  // The error set is ordered by task address, which differs from run to run; sorting gives callers
  // a stable order.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace kcore
