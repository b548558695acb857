// CDownOkGameDlg: tab page 3 of the main window, "已下载": the games on this server's game
// disks with the game-menu server's click figures; search, sort, selection memory, menu 136
// and the small commands (open folder, change path, update, repair, announce).
//
// Contract:
//  - Built with DownloadedDeps (every empty member means the program's own object) and
//    DownloadedHooks. Construction lays out the controls, registers the page in its AppShell
//    slot (page 3 unless deps.pageSlot says otherwise), starts timer 1 and, unless
//    deps.startThreads is false, the remote-deletion thread (hooks.startRemoteDeletion with
//    Shared() and the folder commands' Link(); none without the hook) and then the worker
//    (downloaded_worker.h) over Shared().
//  - The folder commands (kestrix::DownloadedCommands, owned by the page, over deps.folders)
//    fill every empty one of deleteGames, carryOutDeletion, moveGame, changeDisk and
//    resumeDeletions. They use the page's tip, its rows and selection, and Shared(): its
//    quit and reload events, the deletion request and acknowledgement, the pending remote
//    removals and the folder-deletion threads (timer 1 closes the ended ones).
//  - Messages (UmEvent): 1029/1030 refilter; 1125 take the load; 1127 (gid, status) puts the
//    status word into the first shown row of that gid and sets the reload event; 1129 writes
//    the selection summary; 1130 hooks.carryOutDeletion (which sets the
//    acknowledgement); 1131 ends the threads (up to timing.exitWaitMs, then they are
//    abandoned), logs "download ok dlg close" and stops the servers' clients
//    (deps.stopServers); UM_CLOSE_DELETE_TIP ends the tip's modal run when it is on show.
//    Showing the page sets the reload event.
//  - Taking a load: the selection is remembered by gid (and summarised); a load already
//    taken is not taken again (only acknowledged), so a re-posted message never empties the
//    list; the first load hands its games in status 7 to hooks.resumeDeletions (all their
//    gids, and the paths of those whose folders were to be cleared); then filter, count
//    label " %d个（%s）" (FormatSizeText of the KB total from KB) and the remembered selection
//    restored in one pass (the focus ends on the last row of the greatest remembered gid).
//  - Filter: the trimmed search text matched (MatchSearchText) against the ID text, the
//    name, then the alias; empty matches all. Sort (SortByColumn): a new column ascending,
//    the same column reversed; the initial order is column 4 descending without an arrow.
//  - Commands (OnCommand): 32776, 32797, 32785, 32777, 32794, 32795 here; 32778, 32804 and
//    1096..1121 go to hooks.deleteGames, hooks.changeDisk and hooks.moveGame(letter).
//  - Escape is swallowed; with text in the search box, the box is emptied (refiltering).
//    Ctrl+A selects every row, Ctrl+I clears the selection; typing finds a row (FindItem).
//  - The destructor sets quit, gives each thread (folder-deletion threads too)
//    timing.stopWaitMs and abandons what is still running (threads hold only Shared()).
//
// Thread-safety: UI thread only. Other threads use Shared() (downloaded_shared.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QWidget>

#include "kestrix/ui/dialogs/change_game_path.h"
#include "kestrix/ui/gamefolders/folder_deletion.h"
#include "kestrix/ui/gamefolders/game_folder_services.h"
#include "kestrix/ui/pages/downloaded/downloaded_menu.h"
#include "kestrix/ui/pages/downloaded/downloaded_shared.h"
#include "kestrix/ui/pages/downloaded/local_game_row.h"
#include "kestrix/ui/shell/app_shell.h"
#include "platform/drive_map.h"
#include "platform/thread.h"

class CDelGameTip;
class CSearchEdit;
class CListCtrlInfoEx;
class IClickSource;
class IPageShell;
class ITaskQueue;
class LocalGameDb;
class QLabel;
class QTimer;
class VirtualListModel;
class CDownOkGameDlg;
namespace kestrix {
class DownloadedCommands;
}

struct DownloadedDeps {
  LocalGameDb* db = nullptr;                  // null: LocalGameDb::Instance()
  std::shared_ptr<IClickSource> clicks;       // null: GameMenuClickSource
  std::shared_ptr<ITaskQueue> tasks;          // null: the process's download task manager
  std::shared_ptr<IPageShell> shell;          // null: QtPageShell
  std::function<int(const std::set<uint32_t>&)> notifyInsertGames;  // null: kestrix::NotifyInsertGames
  std::function<platform::DriveMap()> drives;  // null: [drives] of config.ini
  std::function<std::u16string()> menuDisks;   // null: [config] disk, 144 characters, default "$"
  std::function<void()> stopServers;           // null: DisklessServers::Instance().Stop()
  CChangeGamePath::Execute changePathExecute;  // null: the dialog's own (the process's database)
  kestrix::GameFolderServices folders;         // the folder commands'; db and drives empty: these deps'
  DownloadedTiming timing = DownloadedTiming::FromTimingFile();
  int pageSlot = AppShell::PageSlot(3);
  bool startThreads = true;
};

// Where the deletion, move, disk-letter and remote-deletion work plugs in. Each gets the page
// (rows, selection, tip, Shared()) on the UI thread; an empty command is the folder commands'.
struct DownloadedHooks {
  std::function<void(CDownOkGameDlg&)> deleteGames;       // command 32778
  std::function<void(CDownOkGameDlg&)> carryOutDeletion;  // UM_DELETE_GAMES; must set deleteAck
  std::function<void(CDownOkGameDlg&, char16_t letter)> moveGame;  // commands 1096..1121
  std::function<void(CDownOkGameDlg&)> changeDisk;        // command 32804
  // First load: gids in status 7 (list order) and, by gid, the paths of those with cleardir.
  std::function<void(CDownOkGameDlg&, const std::vector<uint32_t>&, const std::map<uint32_t, std::u16string>&)>
      resumeDeletions;
  // Starts the remote-deletion thread over the shared state; its folder deletions go through the
  // link (taken on the UI thread). None when empty.
  std::function<platform::Thread(std::shared_ptr<DownloadedShared>, kestrix::FolderDeletionLink)> startRemoteDeletion;
};

class CDownOkGameDlg : public QWidget {
 public:
  explicit CDownOkGameDlg(DownloadedDeps deps = {}, DownloadedHooks hooks = {}, QWidget* parent = nullptr);
  ~CDownOkGameDlg() override;

  const std::shared_ptr<DownloadedShared>& Shared() const { return shared_; }
  const DownloadedDeps& Deps() const { return deps_; }
  kestrix::DownloadedCommands& Commands() const { return *commands_; }
  LocalGameDb& Db() const;
  platform::DriveMap Drives() const;

  // Rows and selection (list order = row order).
  const LocalGameRows& ShownRows() const { return shown_; }
  const std::vector<LocalGameRecord>& CurrentRecords() const { return current_; }
  std::vector<int> SelectedRows() const;
  void SetRowStatusText(int row, const std::u16string& text);
  uint64_t TotalKb() const { return total_; }
  int SortColumn() const { return sortColumn_; }
  bool Ascending() const { return ascending_; }
  const std::set<int32_t>& RememberedSelection() const { return remembered_; }

  CListCtrlInfoEx* List() const { return list_; }
  CSearchEdit* SearchBox() const { return search_; }
  QLabel* CountLabel() const { return count_; }
  CDelGameTip* Tip() const { return tip_; }

  // Posts UM_ALL_GAMES_RELOAD to the all-games page (page 0) when there is one.
  void PostAllGamesReload() const;
  void RequestReload() const;

  void OnCommand(int command);
  void SortByColumn(int column);
  void Refilter();
  int FindItem(const QString& text, int start) const;
  DownloadedMenu BuildContextMenu(int clickedRow);
  // Updates (force false) or repairs (force true) the selected games.
  void QueueSelectedGames(bool force);

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void StartThreads();
  void UseFolderCommands();
  void StopThreads(uint32_t waitMs);
  void LayoutControls();
  void LayoutSearchRow();
  void OnListDataReady();
  void ApplyFilter();
  void UpdateCountLabel();
  void RestoreSelection();
  void SelectGids(const std::set<int32_t>& gids, bool summarise, bool scroll);
  void OnContextMenu(const QPoint& pos);
  void OnOpenFolder();
  void OnChangePath();
  void OnUpdateGames(bool force);
  void OnAnnounceGames();
  void OnGameStatusChanged(uint32_t gid, uint32_t status);
  void OnPageActivated();
  void OnAppExit();
  void SelectionSummary(uint32_t& count, int64_t& sizeKb) const;

  DownloadedDeps deps_;
  DownloadedHooks hooks_;
  std::shared_ptr<DownloadedShared> shared_;
  QLabel* findLabel_;
  CSearchEdit* search_;
  QLabel* count_;
  CListCtrlInfoEx* list_;
  VirtualListModel* model_;
  CDelGameTip* tip_;
  std::unique_ptr<kestrix::DownloadedCommands> commands_;
  QTimer* timer1_;
  std::vector<LocalGameRecord> current_;
  LocalGameRows shown_;
  uint64_t total_ = 0;
  int sortColumn_ = 4;
  bool ascending_ = false;
  std::set<int32_t> remembered_;
  platform::Thread worker_;
  platform::Thread remoteDeletion_;
  bool exited_ = false;
  ShellRegistration registration_;
};
