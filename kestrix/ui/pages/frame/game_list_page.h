// GameListPage: the frame of the game-list pages (all games, recently added, not downloaded).
// It shows a page's rows in a virtual list with a search box, a count label and a context menu;
// each page adds where its rows come from.
//
// Contract:
//  - Lists: the full list (every row the page holds) and the shown list (the rows that pass
//    the search, in the current sort order; list item i is shown row i). Sorting starts on
//    column 4, descending, with no arrow on the header.
//  - Search(): on every change of the box's text (typed or set): the count label reads
//    "正在搜索中...", ApplyFilter(), and a redraw is posted (UM_LIST_REDRAW).
//  - ApplyFilter(): the box's text trimmed; an empty text passes every row, otherwise a row
//    passes when RowMatchesSearch does (gid, name, alias). The total adds each passing row's
//    whole megabytes (the integer part of its size text). The shown rows are then sorted
//    stably by the sort column in the current direction.
//  - Redraw() (UM_LIST_REDRAW): sets the item count, keeping scroll position; the count label
//    reads "<n>个(<FormatSizeText(total MB, 2)>)"; when a selection is remembered, the
//    selection becomes the shown rows whose gid is one of the remembered gids, the focus lies
//    on the last such row of the last remembered gid found, and the selection summary goes to
//    the main window. One pass over the shown rows with the remembered gids in a hash set.
//  - RememberSelection(): remembers the gids of the selected shown rows (list order) and sends
//    their count and size to the main window's summary; called before the full list changes.
//  - ColumnClicked(c): the sort column's direction flips; another column becomes the sort
//    column, ascending. The header shows the arrow, the shown rows are resorted and the
//    selection is cleared (the remembered selection stays until the next RememberSelection).
//  - BuildContextMenu(): "下载游戏" (32773), enabled when a selected row reads 未下载, and
//    "刷新列表" (32774); the list's right click shows it at the cursor.
//  - DownloadGames() (32773): with rows selected, asks DiskChoose through the prompter (a
//    cancel ends it). Game 8049 goes alone through AddTask with force (status 5 when queued);
//    the other selected games (rows reading 未下载 unless the page takes every row; 8007 brings
//    8220) go through AddTasks, each queued game gets status 5 (page 0 also posts
//    UM_GAME_STATUS_CHANGED to the main window), with the begin and end log lines.
//  - RefreshList() (32774): asks the catalogue sync for a refresh, under the wait cursor.
//  - UM_PAGE_ACTIVATED: the selection summary (count and size of the selection).
//  - Messages a page does not handle itself (HandleUm) are answered as handled.
//  - The page registers itself in its AppShell page slot for its lifetime.
//
// Thread-safety: UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QWidget>

#include "kestrix/ui/kit/game_list_row.h"
#include "kestrix/ui/pages/frame/game_page_deps.h"
#include "kestrix/ui/pages/frame/game_page_spec.h"
#include "kestrix/ui/shell/app_shell.h"

class CSearchEdit;
class GameListView;
class QLabel;
class QMenu;
class UmEvent;
class VirtualListModel;

inline constexpr int kCmdDownloadGames = 32773;
inline constexpr int kCmdRefreshList = 32774;

// A page that takes the all-games page's full list at every hand-over.
class IAllGamesReceiver {
 public:
  virtual ~IAllGamesReceiver() = default;
  virtual void SetAllGames(const GameRows& all) = 0;
};

class GameListPage : public QWidget {
 public:
  GameListPage(const GamePageSpec& spec, GamePageDeps deps, QWidget* parent = nullptr);
  ~GameListPage() override;

  void Search();
  void ApplyFilter();
  void Redraw();
  void RememberSelection();
  void ColumnClicked(int column);
  std::unique_ptr<QMenu> BuildContextMenu();
  void RunCommand(int command);
  void DownloadGames();
  void RefreshList();
  void SelectionSummary();

  const GamePageSpec& Spec() const { return spec_; }
  const GameRows& Full() const { return full_; }
  const GameRows& Shown() const { return shown_; }
  int64_t TotalMb() const { return totalMb_; }
  int SortColumn() const { return sortColumn_; }
  bool Ascending() const { return ascending_; }
  const std::vector<int32_t>& Remembered() const { return remembered_; }
  // Rows of the shown list that are selected, in list order.
  std::vector<int> SelectedShownRows() const;
  GameListView* List() const { return list_; }
  VirtualListModel* Model() const { return model_; }
  CSearchEdit* SearchBox() const { return search_; }
  QLabel* CountLabel() const { return count_; }
  QLabel* FindLabel() const { return label_; }

 protected:
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  // The page's own messages; true when it handled one.
  virtual bool HandleUm(const UmEvent&) { return false; }
  virtual void OnSearchStarted() {}
  virtual void OnRedrawn() {}

  GameRows& MutableFull() { return full_; }
  const GamePageDeps& Deps() const { return deps_; }
  void LayOut();

 private:
  void RestoreSelection();

  const GamePageSpec spec_;
  GamePageDeps deps_;
  GameRows full_;
  GameRows shown_;
  int64_t totalMb_ = 0;
  int sortColumn_ = 4;
  bool ascending_ = false;
  std::vector<int32_t> remembered_;
  QLabel* label_;
  CSearchEdit* search_;
  QLabel* count_;
  GameListView* list_;
  VirtualListModel* model_;
  ShellRegistration registration_;
};
