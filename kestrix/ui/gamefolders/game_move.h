// The move of one downloaded game's folder to another game disk ("移动游戏", commands 1096 to
// 1121: the target letter is the command id - 1031).
//
// Contract:
//  - PlanMove(selected, letter, plan): nothing (NoRow) without a selected row; NotOne with more
//    than one; Deleting when the row is being deleted; NoPath when it has no stored path;
//    SameLetter when the path's drive letter is the target letter (compared without case, as
//    drive letters are); else Ok with plan = gid, from = the stored path, to = the stored path
//    with its first character replaced by the letter. MoveRefusalText gives the warning the
//    page shows (caption "移动游戏"), empty for NoRow and NoPath.
//  - MoveQuestion(plan): "本地文件\"<from>\"\r\n移动到：\"<to>\"" (asked with Yes and No).
//  - RunGameMove(plan, services, mover, showError): the steps after a Yes:
//    0. A target letter that config.ini [drives] gives no folder (game_disks.h): showError(
//       UnmappedDiskText) and NotMoved; the engine folder is not touched.
//    1. StartStopEngineFolder(gid, stop); on failure showError(its text) and EngineNotStopped.
//    2. Waits services.engineSettleMs.
//    3. mover(plan): the folder goes from `from` to `to` without its trailing backslash
//       (MoveGameFolder behind whatever progress the caller shows). A failure shows
//       MoveFailureText(code) ("移动文件失败(<code>)：<reason>") and a cancel shows nothing;
//       both restart the engine folder at the old place (its failure shown too) and end with
//       NotMoved; nothing else changes.
//    4. to' := to without trailing backslashes plus one; "UPDATE tGameList SET gsvrpath='<to'>'
//       WHERE gid=<gid>" (EscapeSqlText; a failed statement is logged).
//    5. services.NotifyPath(gid, to') (the game service, only when the game-menu server is here).
//    6. ImportEngineFolder(gid, to'): a failure shows its text and the steps go on.
//    7. StartStopEngineFolder(gid, restart): success gives Moved with reload true; a failure shows
//       its text (Moved, reload false).
//
// Thread-safety: runs on the caller's thread; showError and mover are called on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestrix/ui/gamefolders/downloaded_row.h"
#include "kestrix/ui/gamefolders/folder_move.h"
#include "kestrix/ui/gamefolders/game_folder_services.h"

namespace kestrix {

inline constexpr uint32_t kMoveCommandFirst = 1096;  // 1031 + 'A'
inline constexpr uint32_t kMoveCommandLast = 1121;   // 1031 + 'Z'
inline constexpr uint32_t kMoveCommandBase = 1031;
inline constexpr const char16_t* kMoveCaption = u"移动游戏";

enum class MoveRefusal { Ok, NoRow, NotOne, Deleting, NoPath, SameLetter };

struct MovePlan {
  uint32_t gid = 0;
  std::u16string from;
  std::u16string to;
};

enum class MoveEnd { EngineNotStopped, NotMoved, Moved };

struct MoveOutcome {
  MoveEnd end = MoveEnd::NotMoved;
  bool reload = false;
};

using FolderMover = std::function<FolderMoveResult(const MovePlan& plan)>;

MoveRefusal PlanMove(const std::vector<DownloadedRow>& selected, char16_t letter, MovePlan& plan);
std::u16string MoveRefusalText(MoveRefusal refusal);
std::u16string MoveQuestion(const MovePlan& plan);
std::string MoveFailureText(uint32_t code);
// `to` as the mover takes it (no trailing backslash) and as it is stored (one).
std::u16string MoveTarget(const MovePlan& plan);
std::u16string StoredMoveTarget(const MovePlan& plan);
MoveOutcome RunGameMove(const MovePlan& plan, const GameFolderServices& services, const FolderMover& mover,
                        const std::function<void(const std::string&)>& showError);

}  // namespace kestrix
