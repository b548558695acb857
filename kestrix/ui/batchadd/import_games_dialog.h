// CImportGames: the modal dialog "批量添加". It finds game folders already on the game disks,
// recognises each by its torrent image, keeps those of the cloud catalogue that are not yet
// registered, and on "确定" registers them as downloaded games and announces them to the café's
// game service. It starts no download.
//
// Contract:
//  - Construction (BatchAddDeps, depth, parent): depth 3 from the main window, shown in the spin
//    box (range 2 to 6); the disk combo holds "全部" and each configured game disk
//    (ReadDownloadDisks) by its letter alone, ascending, "全部" selected; the list has the
//    columns 编号 40, 资源名称 150, 资源路径 200, 状态 50, all left-aligned.
//  - OnStartSearch() (button "开始搜索"): with a search running, StopSearch(true) and nothing
//    more. Otherwise reads the depth and the disk choice (batch_search.h DrivesToSearch) and the
//    [drives] map of config.ini, empties the list (item count 0), sets the progress to 0, starts
//    the sweep timer and the search thread, and shows "停止搜索" and an empty status.
//  - OnTimer(): the sweep: the progress grows by 2 while below 100, else returns to 0. The timer
//    ticks every BatchAddDeps::sweepMs (500 ms).
//  - StopSearch(wait): ends the searching state, stops the timer; the thread is joined (with
//    `wait` without time limit; without it the thread has already handed its end over). Status
//    "搜索结束" with wait (and no rows), else "搜索完成，找到%llu个匹配游戏" with the number of
//    rows; progress 0, button "开始搜索".
//  - The search thread never touches a widget and never waits for the UI thread: it leaves its
//    end (the rows, sorted, tagged with its search number) in a hand-over slot under a mutex and
//    posts an event; the UI thread takes the slot and drops the end of a search that was
//    stopped or replaced. While a search runs the list shows no row and the UI thread never
//    reads the rows being built.
//  - OnImport() ("确定"): stops a running search and waits; registers the rows (game_import.h)
//    at deps.now(); announces the registered ids through deps.notifyInsertGames and shows
//    "导入游戏成功" (caption: the application name) only when every id was announced; then
//    ends the dialog with Accepted, whatever the results.
//  - Closing the dialog (close button, Esc) or destroying it stops a running search and waits.
//
// Thread-safety: UI thread only (the search thread is the dialog's own).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <QDialog>

#include "kestrix/ui/batchadd/batch_search.h"
#include "kestrix/ui/batchadd/import_row.h"
#include "platform/thread.h"

class CListCtrlInfoEx;
class LocalGameDb;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;
class VirtualListModel;

namespace kestrix {
class CatalogSync;
}

// What the dialog works with; an empty member takes the program's own.
struct BatchAddDeps {
  kestrix::CatalogSync* catalogue = nullptr;  // CatalogSync::Instance()
  LocalGameDb* db = nullptr;                  // LocalGameDb::Instance()
  // kestrix::NotifyInsertGames over `db`; returns how many games the service took.
  std::function<int(const std::set<uint32_t>&)> notifyInsertGames;
  std::function<uint32_t()> bindFileStore;  // kcore::BindFileStoreLibrary
  std::function<int64_t()> now;             // seconds since 1970
  uint32_t sweepMs = 500;                   // the progress sweep's tick ([ui] batchadd_sweep_ms)
};

class CImportGames : public QDialog {
 public:
  static constexpr int kDefaultDepth = 3;

  explicit CImportGames(BatchAddDeps deps = {}, int depth = kDefaultDepth, QWidget* parent = nullptr);
  ~CImportGames() override;

  void OnStartSearch();
  void StopSearch(bool wait);
  void OnTimer();
  void OnImport();

  bool Searching() const { return searching_.load(); }
  const kestrix::ImportRows& Rows() const { return rows_; }
  // The list's text of a cell (the display info of the virtual list).
  QString CellText(int row, int column) const;

  QSpinBox* DepthBox() const { return depth_; }
  QComboBox* DiskCombo() const { return disks_; }
  QPushButton* SearchButton() const { return search_; }
  CListCtrlInfoEx* List() const { return list_; }
  QProgressBar* Progress() const { return progress_; }
  QLabel* Status() const { return status_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void customEvent(QEvent* event) override;
  void reject() override;

 private:
  struct Handover {
    uint64_t number;
    kestrix::ImportRows rows;
  };
  void OnSearchEnd(uint64_t number, kestrix::ImportRows rows);
  void SetButtonText(bool searching);

  BatchAddDeps deps_;
  std::set<char16_t> configuredDisks_;
  QSpinBox* depth_;
  QComboBox* disks_;
  QPushButton* search_;
  CListCtrlInfoEx* list_;
  VirtualListModel* model_;
  QProgressBar* progress_;
  QLabel* status_;
  QTimer* sweep_;

  std::atomic<bool> searching_{false};
  uint64_t searchNumber_ = 0;  // of the latest search started; UI thread only
  platform::Thread thread_;
  std::mutex handoverLock_;
  std::optional<Handover> handover_;  // guarded by handoverLock_
  kestrix::ImportRows rows_;   // UI thread only; the search thread builds its own
};
