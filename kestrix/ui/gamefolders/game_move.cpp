/*
 * Plans and runs the move of one game's folder to another disk. PlanMove fills a MovePlan from the
 * selection, and RunGameMove takes that plan through stop, wait, folder move, database update,
 * notice, import and restart. The folder work comes in as the mover callback, and a nonzero code
 * from it ends the run before the stored path changes.
 */
#include "kestrix/ui/gamefolders/game_move.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/log.h"
#include "kestrix/common/sql_text.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/download/disk/game_disks.h"
#include "kestrix/download/task/engine_folder_ops.h"
#include "platform/win_error.h"

namespace kestrix {

namespace {
// Folds only a to z, independent of the locale; other characters come back unchanged.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }

// Why a folder move failed, in the administrator's words (the log has the English details).
std::string MoveFailureReason(uint32_t code) {
  switch (code) {
    case platform::kErrorPathNotFound:
      return "找不到游戏目录，或盘符没有对应本机的目录（config.ini [drives]）";
    case platform::kErrorAlreadyExists:
      return "目标目录已存在";
    case platform::kErrorAccessDenied:
      return "没有权限，或目录在游戏盘的根上、经过链接";
    case platform::kErrorDiskFull:
      return "目标盘空间不足";
    case platform::kErrorSharingViolation:
      return "文件正被使用";
    case platform::kErrorInvalidName:
      return "路径无效";
    default:
      return "请查看日志";
  }
}
}  // namespace

std::string MoveFailureText(uint32_t code) { return fmt::format("移动文件失败({})：{}", code, MoveFailureReason(code)); }

MoveRefusal PlanMove(const std::vector<DownloadedRow>& selected, char16_t letter, MovePlan& plan) {
  if (selected.empty()) return MoveRefusal::NoRow;
  if (selected.size() > 1) return MoveRefusal::NotOne;
  const DownloadedRow& row = selected.front();
  if (row.deleting) return MoveRefusal::Deleting;
  if (row.path.empty()) return MoveRefusal::NoPath;
  if (Upper(row.path[0]) == Upper(letter)) return MoveRefusal::SameLetter;
  plan.gid = row.gid;
  plan.from = row.path;
  plan.to = row.path;
  plan.to[0] = letter;
  return MoveRefusal::Ok;
}

std::u16string MoveRefusalText(MoveRefusal refusal) {
  switch (refusal) {
    case MoveRefusal::NotOne:
      return u"只能移动一个游戏";
    case MoveRefusal::Deleting:
      return u"移动游戏，游戏正在被删除";
    case MoveRefusal::SameLetter:
      return u"不能移动到相同盘符";
    default:
      return {};
  }
}

std::u16string MoveQuestion(const MovePlan& plan) {
  return u"本地文件\"" + plan.from + u"\"\r\n移动到：\"" + plan.to + u"\"";
}

std::u16string MoveTarget(const MovePlan& plan) {
  std::u16string to = plan.to;
  while (!to.empty() && to.back() == u'\\') to.pop_back();
  return to;
}

std::u16string StoredMoveTarget(const MovePlan& plan) { return MoveTarget(plan) + u"\\"; }

MoveOutcome RunGameMove(const MovePlan& plan, const GameFolderServices& services, const FolderMover& mover,
                        const std::function<void(const std::string&)>& showError) {
  MoveOutcome outcome;
  std::string error;
  // A target letter without a folder is refused before the game's engine folder is touched.
  const platform::DriveMap drives = services.Drives();
  if (!plan.to.empty() && !IsMappedGameDisk(plan.to[0], drives)) {
    kxlog()->warn("move game {}: target disk {} has no folder in config.ini [drives]", plan.gid,
                  WideToUtf8(plan.to.substr(0, 1)));
    showError(UnmappedDiskText(plan.to[0]));
    return outcome;
  }
  if (!kcore::StartStopEngineFolder(plan.gid, false, error)) {
    showError(error);
    outcome.end = MoveEnd::EngineNotStopped;
    return outcome;
  }
  // Blocks the calling thread for the settle time, so the mover starts only after the stopped
  // engine folder has had that pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(services.engineSettleMs));

  const FolderMoveResult moved = mover(plan);
  if (moved.code != 0) {
    if (moved.code != platform::kErrorCancelled) showError(MoveFailureText(moved.code));
    // The game is whole where it was: its engine folder runs again from there.
    error.clear();
    if (!kcore::StartStopEngineFolder(plan.gid, true, error)) showError(error);
    return outcome;
  }

  const std::u16string stored = StoredMoveTarget(plan);
  // A negative result is only logged, because the folder is already at its new place; the notice
  // and the import below still go on with the new path.
  if (services.Db().Execute(fmt::format("UPDATE tGameList SET gsvrpath='{}' WHERE gid={}",
                                        WideToUtf8(EscapeSqlText(stored)), plan.gid)) < 0)
    kxlog()->error("move game {}: the new path is not stored", plan.gid);
  services.NotifyPath(plan.gid, stored);

  error.clear();
  if (!kcore::ImportEngineFolder(plan.gid, stored, error, &drives)) showError(error);
  // Set before the restart, so a failed restart still reports Moved and only leaves reload false.
  outcome.end = MoveEnd::Moved;
  error.clear();
  if (kcore::StartStopEngineFolder(plan.gid, true, error))
    outcome.reload = true;
  else
    showError(error);
  return outcome;
}

}  // namespace kestrix
