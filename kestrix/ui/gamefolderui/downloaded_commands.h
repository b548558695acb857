// DownloadedCommands: the downloaded page's commands that change what lies on the game disks:
// "删除游戏" (32778) with its carrying out on UM_DELETE_GAMES (1130), "移动游戏" (1096..1121),
// "批量修改下载盘符" (32804), and the resumption of unfinished deletions at the first load.
//
// DownloadedPageHooks is what the commands need of the page. Its functions capture the page's
// shared state, never the page widget, where the folder-deletion thread calls them (queueRemote
// Removals, reload, keepThread).
//
// Contract:
//  - OnDeleteGames(): with selected rows, clears the delete-folders flag and asks the two
//    questions (delete_questions.h; warning icon, Yes and No, through the prompter). Anything
//    but Yes to the first ends it; Yes to the second sets the flag. Then requestDeletion (the
//    page resets the delete-ack event and sets the delete-request event; its worker posts 1130)
//    and the tip CDelGameTip runs modally until CarryOutDeletion or the folder thread ends it.
//  - CarryOutDeletion(): the 1130 handler. Marks the selected rows not being deleted
//    (markDeleting), runs CarryOutDeletionSteps with the flag, then finishes: ends the tip's
//    modal run when shown and calls ackDeletion (also when there was nothing to do).
//  - MoveGame(id): false for ids outside 1096..1121 (not handled); otherwise the move
//    (game_move.h) with its warnings and question (caption "移动游戏"), the folder moved
//    behind the "移动文件" progress dialog, engine errors shown with the error icon; reload on
//    success. True.
//  - OnChangeDisk(): the gids of the selected rows not being deleted; CBatchChangeDisk through
//    the prompter; on OK ChangeStoredDiskLetter with its letter; its refusal (a letter without
//    a folder) shown with its reason (caption "批量修改下载盘符", warning icon).
//  - ResumeDeletions(gids, cleardirPaths): folder_deletion.h with this page's link.
//  - Link(): the folder-deletion link of this page: the quit event, the tip closed by a queued
//    call on the UI thread (only while shown), reload, UM_ALL_GAMES_RELOAD to the first page
//    through AppShell, queueRemoteRemovals, and keepThread (the page's, else this object keeps
//    the threads: at destruction it sets the quit event and gives each up to 3,000 ms, then
//    abandons it).
//
// Thread-safety: UI thread only; Link() copies may be used from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "kestrix/ui/gamefolders/downloaded_row.h"
#include "kestrix/ui/gamefolders/folder_deletion.h"
#include "kestrix/ui/gamefolders/game_folder_services.h"

class CDelGameTip;
class QWidget;

namespace kestrix {

struct DownloadedPageHooks {
  QWidget* page = nullptr;                                   // owner of the boxes, tip and progress
  CDelGameTip* tip = nullptr;                                // the page's tip; null: one of our own
  std::function<std::vector<DownloadedRow>()> selectedRows;  // in list order
  std::function<void(uint32_t gid)> markDeleting;            // row text "正在删除", redrawn
  std::function<void()> requestDeletion;                     // reset delete-ack, set delete-request
  std::function<void()> ackDeletion;                         // set delete-ack
  std::function<void()> reload;                              // set the reload event
  std::shared_ptr<platform::Event> quit;                     // the page's quit event
  std::function<void(const std::set<uint32_t>&)> queueRemoteRemovals;
  std::function<void(platform::Thread)> keepThread;
};

class DownloadedCommands : public QObject {
 public:
  explicit DownloadedCommands(DownloadedPageHooks hooks, GameFolderServices services = {});
  ~DownloadedCommands() override;

  void OnDeleteGames();
  void CarryOutDeletion();
  bool MoveGame(uint32_t commandId);
  void OnChangeDisk();
  void ResumeDeletions(const std::vector<uint32_t>& gids, const std::map<uint32_t, std::u16string>& cleardirPaths);
  FolderDeletionLink Link() const;

  bool DeleteFolders() const { return deleteFolders_.load(); }
  CDelGameTip* Tip() const { return tip_; }

 private:
  struct OwnThreads;
  void CloseTip();

  DownloadedPageHooks hooks_;
  GameFolderServices services_;
  CDelGameTip* tip_;
  std::atomic<bool> deleteFolders_{false};
  std::shared_ptr<OwnThreads> own_;
};

}  // namespace kestrix
