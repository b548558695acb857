/*
 * Runs single engine operations on a game's folder for callers that have no task at hand. Each
 * operation opens a scoped interface, derives the folder id from the game id, passes the worker
 * gate and makes its call; the scope's end releases the interface on every return path. Failures
 * come back as text for display, with the game's name added when the installed lookup knows it.
 * That lookup is the only state the functions share.
 */
#include "kestrix/download/task/engine_folder_ops.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "kestrix/common/log.h"
#include "kestrix/common/settings.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/download/base/locked_slot.h"
#include "kestrix/download/base/task_message_log.h"
#include "kestrix/download/base/thread_ex.h"
#include "kestrix/download/engine/client_entry_points.h"
#include "kestrix/download/engine/engine_folder_id.h"

namespace kcore {
namespace {

LockedSlot<TaskNameLookup>& lookupSlot() {
  // Allocated once and never freed, so a thread still running at process exit can use it.
  static auto* slot = new LockedSlot<TaskNameLookup>;
  return *slot;
}

std::optional<std::u16string> taskName(uint32_t gameId) {
  // The lookup is called through a local copy, and an empty one simply means that no name is
  // known.
  const TaskNameLookup lookup = lookupSlot().get();
  if (!lookup) return std::nullopt;
  return lookup(gameId);
}

// One interface of the calling thread, released when the scope ends.
class OwnInterface {
 public:
  explicit OwnInterface(bool tellAdministrator = true) {
    ThreadEx::PassGate();
    code_ = EngineCreateInterface(kEngineClientName, &engine_);
    // Success without a pointer is turned into an error code, so a null get() always comes with a
    // nonzero code().
    if (code_ == 0 && !engine_) code_ = kEngineNotBound;
    if (code_ != 0) {
      // Whatever a failed creation left in the pointer is dropped, so the destructor does not
      // release it.
      engine_ = nullptr;
      kxlog()->error("create corvane interface error({})", code_);
      if (tellAdministrator) TaskMessageLog::Instance().Append("重启kestrix服务");
    }
  }
  ~OwnInterface() {
    if (engine_) EngineReleaseInterface(engine_);
  }
  OwnInterface(const OwnInterface&) = delete;
  OwnInterface& operator=(const OwnInterface&) = delete;
  corvane_interface* get() const { return engine_; }
  int code() const { return code_; }

 private:
  corvane_interface* engine_ = nullptr;
  int code_ = 0;
};

}  // namespace

void SetTaskNameLookup(TaskNameLookup lookup) {
  lookupSlot().set(std::move(lookup));
}

std::string TrackerHost() { return GetConfigString("TRACK", "swarmeltrack", KX_DEFAULT_TRACKER_HOST, kConfigTextChars); }

bool StartStopEngineFolder(uint32_t gameId, bool restart, std::string& message) {
  OwnInterface own;
  // The message stays as the caller passed it; the constructor has already logged the error and
  // asked for the restart.
  if (!own.get()) return false;
  const corvane_id id = GameFolderId(gameId);
  ThreadEx::PassGate();
  const int result = restart ? own.get()->RestartFolder(&id) : own.get()->StopFolder(&id);
  if (result == 0) return true;
  const char* action = restart ? "重启folder" : "停止folder";
  if (const std::optional<std::u16string> name = taskName(gameId))
    message = fmt::format("[{}:{}]:  {}失败({}))", gameId, WideToUtf8(*name), action, result);
  else
    message = fmt::format("[{}] {}失败({}))", gameId, action, result);
  return false;
}

bool DeleteEngineFolders(const std::set<uint32_t>& gameIds, std::string& message) {
  OwnInterface own;
  if (!own.get()) {
    message = fmt::format("engine folders of {} not deleted: no engine interface ({})", fmt::join(gameIds, ","),
                          own.code());
    return false;
  }
  for (uint32_t gameId : gameIds) {
    const corvane_id id = GameFolderId(gameId);
    ThreadEx::PassGate();
    const int result = own.get()->RemoveFolder(&id);
    // One failed removal does not stop the rest. The result is still true at the end, so a caller
    // learns of such failures only from the message.
    if (result == 0) continue;
    if (const std::optional<std::u16string> name = taskName(gameId))
      message += fmt::format("[{}:{}]:  删除任务({}))", gameId, WideToUtf8(*name), result);
    else
      message += fmt::format("[{}]:  删除任务({}))", gameId, result);
  }
  return true;
}

bool ImportEngineFolder(uint32_t gameId, const std::u16string& folder, std::string& message,
                        const platform::DriveMap* map) {
  const std::string shown = WideToUtf8(folder);
  // The configuration is read only when no map was given; otherwise this is an empty map that goes
  // unused.
  const platform::DriveMap configured = map ? platform::DriveMap() : platform::DriveMap::fromConfig(ConfigIniPath());
  const platform::DriveMap::Translation local = (map ? *map : configured).toLocal(shown);
  if (local.error != 0) {
    kxlog()->error("import engine folder {}: {}", shown, local.message);
    message = fmt::format("导入任务[{}]失败({})", shown, local.error);
    return false;
  }
  // Opened after the translation, so a folder that cannot be translated fails without an engine
  // interface being created.
  OwnInterface own;
  if (!own.get()) return false;
  const std::u16string tracker = Utf8ToWide(TrackerHost());
  const std::u16string native = Utf8ToWide(local.path);
  const corvane_id id = GameFolderId(gameId);
  ThreadEx::PassGate();
  // Clears an earlier folder under the same id before the import. Its result is ignored, and
  // ImportFolder alone decides the outcome.
  own.get()->RemoveFolder(&id);
  std::vector<char16_t> torrent(1029, 0);  // scratch: the engine writes the folder's torrent string
  ThreadEx::PassGate();
  const int result = own.get()->ImportFolder(&id, native.c_str(), tracker.c_str(), torrent.data());
  if (result == 0) return true;
  message = fmt::format("导入任务[{}]失败({})", shown, result);
  return false;
}

int RemoveGameEngineFolder(corvane_interface* engine, uint32_t gameId) {
  const corvane_id id = GameFolderId(gameId);
  // A given interface stays the caller's: it is used here but not released.
  if (engine) {
    ThreadEx::PassGate();
    return engine->RemoveFolder(&id);
  }
  // No restart request goes to the message log in this case; the caller gets the creation's code
  // instead.
  OwnInterface own(false);
  if (!own.get()) return own.code();
  ThreadEx::PassGate();
  return own.get()->RemoveFolder(&id);
}

}  // namespace kcore
