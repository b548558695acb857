/*
 * Runs the controlling side of one game's download: Init or InitFromRecord fills the task's
 * records, ChooseDownloadFolder settles where the game goes, and Start and Stop drive the worker
 * thread. The stop event ties these together, since Start arms it before the thread runs, Stop
 * sets it, and WaitExit lets the worker notice it. State lives in both records and is changed in
 * both under the task mutex. Database, drives and game folder come from the injected services, or
 * from the program's own where none is set.
 */
#include "kestrix/download/thread/task_impl.h"

#include <fmt/format.h>

#include <vector>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/lifetime/process_objects.h"
#include "kestrix/catalogue/records/game_status.h"
#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/common/log.h"
#include "kestrix/common/settings.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/download/base/clock.h"
#include "kestrix/download/base/download_timing.h"
#include "kestrix/download/base/task_message_log.h"
#include "kestrix/download/disk/game_disks.h"
#include "kestrix/download/task/compare_slot.h"
#include "kestrix/download/task/disk_choice.h"
#include "kestrix/download/task/engine_folder_ops.h"
#include "kestrix/download/task/game_config_path.h"
#include "platform/waitable.h"

namespace kcore {
namespace {

constexpr uint32_t kErrorState = uint32_t(TaskState::Error);

std::string nameOf(const TaskProp& prop) { return WideToUtf8(WideField(prop.name)); }

}  // namespace

TaskImpl::TaskImpl() {
  prop_.priority = 1;
  progress_.priority = 1;
}

// The event is set before the wait, so a worker sitting in WaitExit wakes at once. This happens in
// the destructor's body because the members the thread uses are still alive there.
TaskImpl::~TaskImpl() {
  paused_ = false;
  if (std::shared_ptr<platform::Event> event = CurrentStopEvent()) event->set();
  StopInDestructor(downloadTiming().task_stop_ms);
}

void TaskImpl::SetServices(TaskServices services) { services_ = std::move(services); }

LocalGameDb& TaskImpl::Database() { return services_.db ? *services_.db : LocalGameDb::Instance(); }

// Without an injected source the map is read from config.ini on each call, so an edit takes effect
// at the next one. Faulty entries are logged and the map is still returned.
platform::DriveMap TaskImpl::Drives() {
  if (services_.drives) return services_.drives();
  platform::DriveMap map = platform::DriveMap::fromConfig(ConfigIniPath());
  for (const std::string& problem : map.problems()) kxlog()->warn("config.ini [drives]: {}", problem);
  return map;
}

uint32_t TaskImpl::GetGameId() {
  std::lock_guard<std::mutex> lock(taskMutex_);
  return prop_.gameId;
}

uint32_t TaskImpl::GetState() {
  std::lock_guard<std::mutex> lock(taskMutex_);
  return progress_.state;
}

TaskProp TaskImpl::GetProp() {
  std::lock_guard<std::mutex> lock(taskMutex_);
  return prop_;
}

TaskProgress TaskImpl::GetProgress() {
  std::lock_guard<std::mutex> lock(taskMutex_);
  return progress_;
}

std::string TaskImpl::MessageHead() {
  std::lock_guard<std::mutex> lock(taskMutex_);
  return fmt::format("[{}:{}]:", prop_.gameId, nameOf(prop_));
}

// The caller must hold the task mutex. Only the transfer figures are cleared; name, path, priority
// and game id stay.
void TaskImpl::ZeroProgressLocked() {
  progress_.connections = 0;
  progress_.speed = 0;
  progress_.timeLeft = 0;
  progress_.elapsed = 0;
  progress_.percent = 0;
  progress_.percentF = 0;
  progress_.totalBytes = 0;
  progress_.bytesTransferred = 0;
}

void TaskImpl::SetState(uint32_t state) {
  ThreadEx::PassGate();
  std::lock_guard<std::mutex> lock(taskMutex_);
  // Setting the state the task already has must not wipe the figures of a running transfer.
  if (progress_.state == state) return;
  progress_.state = state;
  ZeroProgressLocked();
  prop_.stateMirror = state;
}

// Unlike SetState, this has no early return, so a second failure clears the figures again and
// replaces the text of the first.
void TaskImpl::SetError(std::string_view logMessage, std::u16string_view displayText) {
  ThreadEx::PassGate();
  std::lock_guard<std::mutex> lock(taskMutex_);
  progress_.state = kErrorState;
  prop_.stateMirror = kErrorState;
  ZeroProgressLocked();
  SetWideField(progress_.errorText, u"");
  // A wait of 0 only polls. A failure during a stop follows from the stop, so no text is shown for
  // it. WaitExit takes the event mutex while the task mutex is held here, so code holding the
  // event mutex must not ask for the task mutex.
  if (!WaitExit(0)) SetWideField(progress_.errorText, displayText);
  kxlog()->error("[{:d}:{:s}] {:s}", prop_.gameId, nameOf(prop_), logMessage);
}

void TaskImpl::Fill(uint32_t gameId, bool force, bool repair, uint32_t state, const GameTaskInfo* info) {
  std::lock_guard<std::mutex> lock(taskMutex_);
  // Both records start from scratch, so nothing of an earlier game survives. Without a row, just
  // the id, flags, state and priority are set.
  prop_ = TaskProp{};
  progress_ = TaskProgress{};
  prop_.gameId = gameId;
  gameIdForLog_ = gameId;
  prop_.priority = 1;
  progress_.priority = 1;
  prop_.force = force;
  prop_.repair = repair;
  prop_.stateMirror = state;
  progress_.state = state;
  progress_.gameId = gameId;
  if (!info) return;
  prop_.version = uint32_t(info->idcver);
  prop_.clickCount = uint32_t(info->idcclick);
  prop_.size = uint32_t(info->gsize);
  prop_.catalogueStatus = uint32_t(info->status);
  prop_.updateTime = uint32_t(info->gupdatetime);
  SetWideField(prop_.name, info->gname);
  SetWideField(prop_.torrent, info->torrent);
  SetWideField(prop_.requestedRoot, info->reservedText1);
  SetWideField(prop_.extraText, info->reservedText2);
  std::u16string path = info->gsvrpath;
  // "D:\game" becomes "D:\game\", while an empty path or a bare "D:" stays as it is.
  if (path.size() > 3 && path.back() != u'\\') path += u'\\';
  SetWideField(prop_.downloadPath, path);
  progress_.clickCount = prop_.clickCount;
  progress_.updateTime = prop_.updateTime;
  SetWideField(progress_.name, info->gname);
  // The progress record is for display, so it gets the path without the closing backslash,
  // "D:\game" again.
  std::u16string shown = path;
  if (!shown.empty() && shown.back() == u'\\') shown.pop_back();
  SetWideField(progress_.downloadPath, shown);
}

bool TaskImpl::Init(uint32_t gameId, bool force, bool repair, uint32_t state) {
  if (state != 0 && state != uint32_t(TaskState::Paused)) {
    // The id is put into the text itself because the records are not filled yet at this point.
    const std::string message = fmt::format("初始化下载任务{}:状态错误={}", gameId, state);
    SetError(message, u"");
    TaskMessageLog::Instance().Append(message);
    return false;
  }
  GameTaskInfo info;
  const bool found = Database().GetGameTaskInfo(info, gameId);
  // The records are filled even when the row is missing, so the task still knows its game id and
  // flags.
  Fill(gameId, force, repair, state, found ? &info : nullptr);
  return found;
}

bool TaskImpl::InitFromRecord(uint32_t gameId, bool force, bool repair, const GameTaskInfo& info) {
  Fill(gameId, force, repair, 0, &info);
  return true;
}

void TaskImpl::SetDisks(std::set<char16_t> disks) {
  std::lock_guard<std::mutex> lock(diskMutex_);
  disks_ = std::move(disks);
}

std::set<char16_t> TaskImpl::GetDisks() {
  std::lock_guard<std::mutex> lock(diskMutex_);
  return disks_;
}

// The caller gets its own reference, so the event outlives a Stop that drops the member while
// someone waits on it.
std::shared_ptr<platform::Event> TaskImpl::CurrentStopEvent() {
  std::lock_guard<std::mutex> lock(eventMutex_);
  return stopEvent_;
}

void TaskImpl::Start() {
  const TaskProp prop = GetProp();
  const std::string name = nameOf(prop);
  if (ThreadRunning()) {
    kxlog()->error("[{:d}:{:s}] start tark err,thread is running", prop.gameId, name);
    return;
  }
  kxlog()->info("[{:d}:{:s}] start {:s}", prop.gameId, name, prop.force ? "force repair" : "download");
  // What the worker reads is set before the thread starts, as these plain fields have no lock.
  zeroSpeedSince = -1;
  paused_ = false;
  const int64_t unit = downloadTiming().seconds_per_minute;
  indexTimeout_ = int64_t(GetConfigInt("update", "dowloadindextimeout", 120)) * unit;
  zeroSpeedTimeout_ = int64_t(GetConfigInt("update", "zerospeedtimeout", 120)) * unit;
  // With 120 minutes for the index and 30 for zero speed, both become 30.
  if (zeroSpeedTimeout_ < indexTimeout_) indexTimeout_ = zeroSpeedTimeout_;
  SetState(0);
  std::shared_ptr<platform::Event> event;
  {
    std::lock_guard<std::mutex> lock(eventMutex_);
    // An event still here may be set from the last run and would end the new one at once. It is
    // manual-reset, so once set it answers each later WaitExit, where an automatic one would be
    // used up by the first.
    if (stopEvent_)
      stopEvent_->reset();
    else
      stopEvent_ = std::make_shared<platform::Event>(platform::EventReset::Manual);
    event = stopEvent_;
  }
  uint32_t error = 0;
  // A thread that ended but was never collected by Stop is still held. Start then skips the launch
  // with the error still 0, and the task fails with "start task thread error:(0)".
  if (!HoldsThread()) {
    SetStopEvent(event);
    // The owner is passed as a weak pointer, so the thread's bookkeeping does not by itself keep
    // the task alive.
    SetOwner(weak_from_this());
    if (ThreadEx::Start()) {
      kxlog()->info("[{:d}:{:s}] start tark ok,forceupdate={:d}", prop.gameId, name, prop.force);
      return;
    }
    error = 8;  // the system had no thread to give
  }
  kxlog()->error("[{:d}:{:s}] start tark thread err({:d})", prop.gameId, name, error);
  SetError(fmt::format("start task thread error:({})", error), u"");
}

void TaskImpl::Stop(bool pause) {
  // The flag is set before the event, so a worker woken by the event already sees whether this is
  // a pause or a plain stop.
  paused_ = pause;
  const std::shared_ptr<platform::Event> event = CurrentStopEvent();
  if (event) event->set();
  if (HoldsThread()) {
    const bool forced = ThreadEx::Stop(downloadTiming().task_stop_ms);
    const TaskProp prop = GetProp();
    kxlog()->info("[{:d}:{:s}] 终止任务完成,标识={:d}) event={}", prop.gameId, nameOf(prop), int(forced),
                  event != nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(eventMutex_);
    // With the event gone, WaitExit reports no exit and the next Start makes a new one.
    stopEvent_.reset();
  }
  paused_ = false;
}

// This only records a request. It neither sets the stop event nor ends the thread.
bool TaskImpl::TryStop(uint32_t& state) {
  std::lock_guard<std::mutex> lock(taskMutex_);
  state = progress_.state;
  bool allowed = true;
  switch (state) {
    case 4:
    case 5:
      allowed = false;
      break;
    case 2:
    case 8:
    case 9:
    case 10: {
      // A free slot refuses the stop just as the task's own hold does: for game 8006 in state 8,
      // holders 0 and 8006 give false and holder 9001 gives true.
      const uint32_t holder = CompareSlot::Instance().GetHolder();
      allowed = holder != 0 && holder != prop_.gameId;
      break;
    }
    default:
      break;
  }
  if (allowed) {
    stopRequestTime_ = NowSeconds();
    stopRequested_ = true;
  }
  return allowed;
}

int64_t TaskImpl::StopRequestTime() {
  std::lock_guard<std::mutex> lock(taskMutex_);
  return stopRequested_ ? stopRequestTime_ : -1;
}

void TaskImpl::ClearStopRequest() {
  std::lock_guard<std::mutex> lock(taskMutex_);
  stopRequested_ = false;
  stopRequestTime_ = 0;
}

bool TaskImpl::WaitExit(uint32_t milliseconds) {
  const std::shared_ptr<platform::Event> stop = CurrentStopEvent();
  // Without a stop event the call returns at once, whatever time was asked for, and application
  // exit is not looked at.
  if (!stop) return false;
  const std::shared_ptr<platform::Event> appExit = kestrix::AppExitEvent();
  std::vector<platform::Waitable*> objects{stop.get()};
  if (appExit) objects.push_back(appExit.get());
  const uint32_t index = platform::waitForMultiple(objects, false, milliseconds);
  // A time-out gives an index outside the list. Within it, 0 is the task's stop event and 1 is
  // application exit.
  if (index >= objects.size()) return false;
  // The game id is read without the task mutex: SetError waits here while it holds it.
  kxlog()->info("◎ exit event found in download task,gid={},eidx={}", gameIdForLog_.load(), index);
  return true;
}

bool TaskImpl::ChooseDownloadFolder(std::string* why) {
  const TaskProp prop = GetProp();
  const std::string head = fmt::format("[{}:{}]", prop.gameId, nameOf(prop));
  std::u16string rel;
  const bool known = services_.gameFolder ? services_.gameFolder(prop.gameId, rel)
                                          : LookupGameConfigPath(kestrix::CatalogSync::Instance(), prop.gameId, rel);
  if (!known) return false;
  // The folder comes from catalogue data and is joined to a disk root below, so a ".." or a drive
  // letter in it could lead the download elsewhere.
  if (!IsSafeRelativeFolder(rel)) {
    kxlog()->error("{} the catalogue's folder \"{}\" is refused: not a plain relative folder", head, WideToUtf8(rel));
    return false;
  }
  const std::set<char16_t> disks = GetDisks();
  const platform::DriveMap map = Drives();
  std::u16string path;
  const std::u16string root = WideField(prop.requestedRoot);
  // An empty root is treated like a failed request, so both go on to the automatic choice.
  int chosen = root.empty() ? -1 : ChooseRequestedDisk(disks, root, rel, prop.size, map, path);
  std::u16string base;
  if (chosen != -1) {
    base = root;
    // The request may have moved to another disk: with root E:\games and path D:\games\a\, the
    // base to check against becomes D:\games.
    base[0] = path[0];
  } else {
    if (!ChooseAutomaticDisk(disks, rel, map, path)) {
      // Only a letter without a folder, or a disk whose space cannot be read, leaves no choice.
      std::string reason = disks.empty() ? "未配置游戏盘" : "无法读取游戏盘的剩余空间";
      // A letter without a folder is the more exact reason, so it replaces the general text. The
      // set is ordered, so the lowest such letter is named.
      for (char16_t letter : disks)
        if (!IsMappedGameDisk(letter, map)) {
          reason = UnmappedDiskText(letter);
          break;
        }
      kxlog()->error("{} no game disk to download to: {}", head, reason);
      if (why) *why = reason;
      return false;
    }
    base = std::u16string(1, path[0]) + u":\\mydepot";
  }
  // Whichever way the path was chosen, it is checked once more against its base before anything is
  // stored.
  if (!LiesBelow(path, base)) {
    kxlog()->error("{} chosen folder {} does not lie below {}", head, WideToUtf8(path), WideToUtf8(base));
    return false;
  }
  // A path of exactly kTaskPathChars units is refused too, and the record keeps its former folder.
  if (path.size() >= kTaskPathChars) {
    kxlog()->error("{} chosen folder {} is too long", head, WideToUtf8(path));
    return false;
  }
  // The task mutex is taken just for the store, so getters are not held up while disks are
  // examined, and it is not held together with the disk mutex.
  std::lock_guard<std::mutex> lock(taskMutex_);
  SetWideField(prop_.downloadPath, path);
  return true;
}

int TaskImpl::RemoveEngineFolder(corvane_interface* engine) { return RemoveGameEngineFolder(engine, GetGameId()); }

}  // namespace kcore
