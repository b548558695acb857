#include "kestrix/ui/gamefolders/game_move.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/log.h"
#include "kestrix/common/sql_text.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/download/task/engine_folder_ops.h"
#include "platform/win_error.h"

namespace kestrix {

namespace {
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }
}  // namespace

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
  if (!kcore::StartStopEngineFolder(plan.gid, false, error)) {
    showError(error);
    outcome.end = MoveEnd::EngineNotStopped;
    return outcome;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(services.engineSettleMs));

  const FolderMoveResult moved = mover(plan);
  if (moved.code != 0) {
    if (moved.code != platform::kErrorCancelled) showError(fmt::format("移动文件失败({})", moved.code));
    return outcome;
  }

  const std::u16string stored = StoredMoveTarget(plan);
  if (services.Db().Execute(fmt::format("UPDATE tGameList SET gsvrpath='{}' WHERE gid={}",
                                        WideToUtf8(EscapeSqlText(stored)), plan.gid)) < 0)
    kxlog()->error("move game {}: the new path is not stored", plan.gid);
  services.NotifyPath(plan.gid, stored);

  error.clear();
  const platform::DriveMap drives = services.Drives();
  if (!kcore::ImportEngineFolder(plan.gid, stored, error, &drives)) showError(error);
  outcome.end = MoveEnd::Moved;
  error.clear();
  if (kcore::StartStopEngineFolder(plan.gid, true, error))
    outcome.reload = true;
  else
    showError(error);
  return outcome;
}

}  // namespace kestrix
