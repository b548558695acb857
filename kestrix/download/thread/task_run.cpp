// The task thread from start to end: the engine interface, the download procedure, the
// completion with the deletion of obsolete files, and the two tails.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/lifetime/process_objects.h"
#include "kestrix/catalogue/records/game_status.h"
#include "kestrix/common/error_text.h"
#include "kestrix/common/log.h"
#include "kestrix/common/settings.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/download/base/clock.h"
#include "kestrix/download/base/task_message_log.h"
#include "kestrix/download/engine/client_entry_points.h"
#include "kestrix/download/engine/engine_folder_id.h"
#include "kestrix/download/engine/host_progress.h"
#include "kestrix/download/task/disk_choice.h"
#include "kestrix/download/task/engine_folder_ops.h"
#include "kestrix/download/thread/game_announcer.h"
#include "kestrix/download/thread/task_impl.h"
#include "kestrix/download/thread/update_launch.h"
#include "platform/waitable.h"

namespace kcore {
namespace {

// Guards gProcedure, which SetDownloadProcedure writes while task threads may be reading it.
std::mutex gProcedureLock;
TaskImpl::DownloadProcedure gProcedure;

// Returns a copy, so the lock is held just for the copying. A download can then run for hours
// without blocking SetDownloadProcedure, and replacing the procedure does not destroy the one
// still running.
TaskImpl::DownloadProcedure currentProcedure() {
  std::lock_guard<std::mutex> lock(gProcedureLock);
  return gProcedure;
}

void append(const std::string& text) { TaskMessageLog::Instance().Append(text); }

double megabytes(int64_t bytes) { return double(bytes) / 1048576.0; }

// Cancels the deletion of obsolete files once the task is told to end.
int cancelOnExit(fs_progress* block) {
  // The context is the TaskImpl pointer that DeleteObsoleteFiles stored as an integer. The block
  // must therefore be the one made from its HostProgress, or this cast yields a wild pointer.
  TaskImpl* task = reinterpret_cast<TaskImpl*>(FromFsProgress(block)->context);
  return task->WaitExit(0) ? -1 : 0;
}

// The unit of ObsoleteFilesSemaphore this thread took; given back on every path out.
class SemaphoreUnit {
 public:
  SemaphoreUnit() = default;
  ~SemaphoreUnit() {
    // A unit that was really taken leaves the count at 0, so release gives 0 here. Another value
    // means a unit was returned that nobody held, and two deletions could then run at once.
    if (kestrix::ObsoleteFilesSemaphore().release(1) != 0) kxlog()->error("obsolete-files semaphore over-released");
  }
  SemaphoreUnit(const SemaphoreUnit&) = delete;
  SemaphoreUnit& operator=(const SemaphoreUnit&) = delete;
};

}  // namespace

// The thread's interface: released by the tails, or when the thread unwinds abandoned.
class TaskImpl::Engine {
 public:
  Engine() = default;
  ~Engine() {
    // There is no PassGate here: the gate leaves an abandoned thread by throwing, and a throw out
    // of a destructor would end the program.
    if (engine_) EngineReleaseInterface(engine_);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  corvane_interface* get() const { return engine_; }
  void set(corvane_interface* engine) { engine_ = engine; }
  void release() {
    if (!engine_) return;
    // If the gate throws, engine_ is still set and the destructor returns the interface during the
    // unwinding. After a normal release the pointer is nulled, so the destructor does not release
    // it twice.
    ThreadEx::PassGate();
    EngineReleaseInterface(engine_);
    engine_ = nullptr;
  }

 private:
  corvane_interface* engine_ = nullptr;
};

// An empty procedure is allowed: tasks that reach DownloadProc afterwards fail with an error text
// instead of calling it.
void TaskImpl::SetDownloadProcedure(DownloadProcedure procedure) {
  std::lock_guard<std::mutex> lock(gProcedureLock);
  gProcedure = std::move(procedure);
}

std::string TaskImpl::StopText() { return fmt::format("{}  {}下载", MessageHead(), paused_ ? "暂停" : "停止"); }

// The Engine stands outside the try block, so it is still alive in the handler and FailureTail can
// release it there. The return value is 0 after a failure too; the outcome is read from the task's
// state.
uint32_t TaskImpl::Run() {
  // No apartment to enter: the client library's interfaces serve any thread here.
  Engine engine;
  try {
    RunThread(engine);
  } catch (const std::exception& e) {
    // A task never throws out of its thread.
    const std::string message = fmt::format("{}  task thread error: {}", MessageHead(), e.what());
    // SetError and append run ahead of the first gate in FailureTail. ThreadAbandoned must
    // therefore not be caught by this handler, or an abandoned thread would still write its error.
    SetError(message, u"");
    append(message);
    FailureTail(engine);
  }
  return 0;
}

void TaskImpl::Fail(Engine& engine, const std::string& message) {
  SetError(message, u"");
  append(message);
  FailureTail(engine);
}

// Takes the thread through its stages and ends in one of the tails. A stop is looked for between
// stages; inside the download the procedure has to watch for it itself.
void TaskImpl::RunThread(Engine& engine) {
  const uint32_t gameId = GetGameId();
  ThreadEx::PassGate();
  Database().UpdateGameStatus(gameId, int32_t(GameStatus::Downloading));
  if (WaitExit(0)) return Fail(engine, StopText());
  corvane_interface* created = nullptr;
  ThreadEx::PassGate();
  const int code = EngineCreateInterface(kEngineClientName, &created);
  if (code != 0 || !created) {
    SetState(0);
    SetError("create corvane interface error", u"");
    append("重启kestrix服务");
    return FailureTail(engine);
  }
  // Ownership passes to the Engine before the next stop check, so the early return below also
  // gives the interface back.
  engine.set(created);
  if (WaitExit(0)) return Fail(engine, StopText());
  append(MessageHead() + "  开始下载");
  stopped_ = false;
  // Goes to FailureTail directly, because the procedure is expected to have set its own error.
  // Fail would overwrite that text with another.
  if (!DownloadProc(*engine.get())) return FailureTail(engine);
  // A stop up to this point makes the task fail although the files are there. Once WaitComplete
  // has begun, a stop can cut the deletion short but the task still ends in SuccessTail.
  if (WaitExit(0)) return Fail(engine, StopText());
  WaitComplete(*engine.get());
  SuccessTail(engine);
}

bool TaskImpl::DownloadProc(corvane_interface& engine) {
  const DownloadProcedure procedure = currentProcedure();
  if (!procedure) {
    const std::string message = MessageHead() + "  no download procedure in this build";
    SetError(message, u"");
    append(message);
    return false;
  }
  return procedure(*this, engine);
}

void TaskImpl::WaitComplete(corvane_interface& engine) {
  SetState(uint32_t(TaskState::Finishing));
  const TaskProp prop = GetProp();
  const std::u16string path = WideField(prop.downloadPath);
  // A drive root or a first-level folder is never cleaned, nor a folder that leads off its drive.
  std::string why;
  if (ObsoleteFilesDeletable(path, Drives(), why))
    DeleteObsoleteFiles(engine);
  else
    kxlog()->info("{} obsolete files of {} are not deleted: {}", MessageHead(), WideToUtf8(path), why);
  RemoveTemporaryFolder();
  ThreadEx::PassGate();
  // Path and version come from the snapshot taken at the top of this method, after the procedure
  // has settled the folder. SuccessTail later writes the status alone.
  Database().UpdateGameStatus(prop.gameId, int32_t(GameStatus::Downloaded), path, prop.version,
                              int32_t(NowSeconds()));
  int64_t bytesToUpdate = WithRecords([](TaskProp&, TaskProgress& p) { return p.bytesToUpdate; });
  kxlog()->info("{}: download complete, update total: {:0.2f}MB", MessageHead(), megabytes(bytesToUpdate));
}

void TaskImpl::DeleteObsoleteFiles(corvane_interface& engine) {
  // Wait order: the program's exit, the task's stop, then the semaphore; the first set wins.
  const std::shared_ptr<platform::Event> appExit = kestrix::AppExitEvent();
  const std::shared_ptr<platform::Event> stop = CurrentStopEvent();
  // The list holds raw pointers; the two shared pointers above keep the events alive for the whole
  // wait, even if the task or the program swaps its event meanwhile.
  std::vector<platform::Waitable*> objects;
  std::vector<uint32_t> indexes;  // the index each object has in the full list of three
  if (appExit) objects.push_back(appExit.get()), indexes.push_back(0);
  if (stop) objects.push_back(stop.get()), indexes.push_back(1);
  objects.push_back(&kestrix::ObsoleteFilesSemaphore());
  indexes.push_back(2);
  const uint32_t result = platform::waitForMultiple(objects, false, platform::kInfinite);
  // Translates the position in the shortened list. Without an exit event the list is stop,
  // semaphore with indexes 1, 2, so result 1 becomes index 2, the semaphore. A result beyond the
  // list is passed on unchanged.
  const uint32_t index = result < objects.size() ? indexes[result] : result;
  // Here the semaphore was not taken, so the return must come before SemaphoreUnit exists. The
  // error state set below does not last: the caller carries on and SuccessTail sets Done.
  if (index != 2) {
    SetError(fmt::format("inner wait error: ({}){},event idx={}", 0, GetErrorText(0), index), u"");
    kxlog()->info("{}: Serial del unused files err", MessageHead());
    return;
  }
  SemaphoreUnit unit;
  // Lives in this stack frame, so the engine may use the block and its callback just for the
  // length of the call.
  HostProgress progress;
  progress.context = reinterpret_cast<uintptr_t>(this);
  progress.callback = cancelOnExit;
  const corvane_id id = GameFolderId(GetGameId());
  ThreadEx::PassGate();
  const int code = engine.DeleteObsoleteFiles(&id, AsFsProgress(&progress));
  // A failed or cancelled deletion is merely logged; leftover files do not undo a finished
  // download.
  if (code != 0) kxlog()->info("{} delete obsolete files: {}", MessageHead(), code);
}

void TaskImpl::RemoveTemporaryFolder() {
  const std::u16string temp = WideField(GetProp().tempFolder);
  if (temp.empty()) return;
  const platform::DriveMap::Translation local = Drives().toLocal(WideToUtf8(temp));
  if (local.error != 0) {
    kxlog()->warn("{} temporary folder {} not removed: {}", MessageHead(), WideToUtf8(temp), local.message);
    return;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  ThreadEx::PassGate();
  // Owner rights first, so read-only folders inside can be emptied; links are never followed.
  if (fs::is_directory(fs::symlink_status(local.path, ec))) {
    // Rights are added to a folder before the iterator steps into it: the root here, each
    // subfolder in the loop ahead of the increment.
    fs::permissions(local.path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(local.path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      // is_directory follows a link, so a link to a folder passes the first test. The second keeps
      // the rights of the link's target unchanged.
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  // Errors from the walk do not count. What decides the warning is whether remove_all succeeds,
  // and a folder that is already gone is no error to it.
  ec.clear();
  fs::remove_all(local.path, ec);
  if (ec) kxlog()->warn("{} temporary folder {} not removed: {}", MessageHead(), local.path, ec.message());
}

void TaskImpl::SuccessTail(Engine& engine) {
  const TaskProp prop = GetProp();
  const std::string head = MessageHead();
  const int64_t bytesToUpdate = WithRecords([](TaskProp&, TaskProgress& p) { return p.bytesToUpdate; });
  append(fmt::format("{}  下载完成,更新量{:0.2f}(MB)", head, megabytes(bytesToUpdate)));
  ThreadEx::PassGate();
  Database().UpdateGameStatus(prop.gameId, int32_t(GameStatus::Downloaded));
  if (prop.gameId == kSelfUpdateGameId) {
    const platform::DriveMap::Translation local = Drives().toLocal(WideToUtf8(WideField(prop.downloadPath)));
    ThreadEx::PassGate();
    const UpdateLaunchResult launch =
        local.error == 0 ? LaunchSelfUpdate(local.path) : UpdateLaunchResult{UpdateLaunch::NoProgram, local.message};
    // A package without an updater program is accepted silently, and so is a path whose drive does
    // not translate, since it is mapped to NoProgram above. Other outcomes are reported, but the
    // task still ends as Done.
    if (launch.outcome != UpdateLaunch::Started && launch.outcome != UpdateLaunch::NoProgram) {
      kxlog()->error("{} {} not started: {}", head, kUpdateProgramName, launch.why);
      append(fmt::format("{}  {}未启动: {}", head, kUpdateProgramName, launch.why));
    }
  } else if (GetConfigInt("config", "notwd", 0) == 1) {
    append(head + " 下载完成，不需要更新游戏信息");
  } else {
    ThreadEx::PassGate();
    bool announced = true;
    try {
      NotifyInsertGames({prop.gameId});
    } catch (const ThreadAbandoned&) {
      // Must come ahead of the catch-all, which would otherwise swallow the abandonment and let
      // the thread log its line.
      throw;
    } catch (...) {
      announced = false;
    }
    append(head + (announced ? " 下载完成，更新游戏信息成功" : " 下载完成，更新游戏信息异常"));
  }
  // The interface goes back before the state changes, so whoever sees Done no longer finds it in
  // use by this task.
  engine.release();
  SetState(uint32_t(TaskState::Done));
}

// Expects the error text to be set already. The recomputed status replaces the Downloading written
// at the start, so the game does not stay marked as running. The gate comes first, so an abandoned
// thread changes nothing here.
void TaskImpl::FailureTail(Engine& engine) {
  const uint32_t gameId = GetGameId();
  ThreadEx::PassGate();
  Database().RecomputeGameStatus({gameId});
  engine.release();
  append(MessageHead() + " 下载终止");
  SetState(uint32_t(TaskState::Error));
}

}  // namespace kcore
