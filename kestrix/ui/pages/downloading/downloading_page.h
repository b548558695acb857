// DownloadingPage: page 4 of the main window, "正在下载": the task list of the download task
// manager (one row per task: running tasks first, then fetching the index, paused and waiting
// ones), the log list "下载日志记录" below it (3:2), and the context menu that pauses, resumes,
// deletes and promotes tasks. The page also owns the life of the download task manager.
//
// Contract:
//  - Construction builds the controls and registers the page in its AppShell slot (deps), where
//    its refresh thread and the main window's relay reach it. Nothing starts yet.
//  - Start(): starts the manager (Init; its result is not looked at), puts back the games whose
//    stored status is 2, 3, 5 or 6 (download_tasks.h), then starts the refresh thread.
//  - UmEvents: UM_LIST_DATA_READY takes the new rows (selection kept by game id, the summary
//    written to the main window's selection line) and the new log lines (newest on top; the list
//    is emptied when it holds 2,000 lines); UM_GAME_STATUS_CHANGED asks for a refresh at once;
//    UM_APP_EXIT stops the refresh thread (app_exit_wait_ms, then abandoned).
//  - OnAddTaskRequest(gid, request): the main window's add request, on the UI thread; also
//    UM_ADD_TASK_REQUEST sent to the page (wParam gid, lParam a pointer to the sender's
//    AddTaskRequest; a null pointer is ignored).
//  - Commands on the selected rows (list order): Pause (status 6 for each task suspended),
//    Resume (status 5 only for rows that were paused), Delete (status recomputed for the games
//    whose tasks were really removed), Top (waiting tasks only; the rows are sorted again and a
//    refresh asked). Pause, Resume, Top and a Delete that removed something clear the selection.
//  - Keys of the task list: Ctrl+A selects all, Ctrl+I clears the selection, typing finds a row
//    (FindDownloadRow), Escape is swallowed. Double clicks and header clicks do nothing.
//  - Destroy(): shuts the manager down, once, when Start ran. The main window calls it after its
//    own destroy step (the local database closed); the destructor calls it when nobody did, then
//    stops the refresh thread (destroy_wait_ms, then abandoned: it makes no further call).
//
// Thread-safety: UI thread only. The refresh thread shares only DownloadRefresh with the page.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <QWidget>

#include "kestrix/ui/pages/downloading/download_refresh.h"
#include "kestrix/ui/pages/downloading/download_rows.h"
#include "kestrix/ui/pages/downloading/download_tasks.h"
#include "kestrix/ui/pages/downloading/task_menu.h"
#include "kestrix/ui/shell/app_shell.h"
#include "platform/thread.h"

class CListCtrlInfoEx;
class QMenu;
class QTreeWidget;
class VirtualListModel;

inline constexpr int kDownloadingPageIndex = 4;
inline constexpr int kDownloadLogLimit = 2000;

struct DownloadingPageDeps {
  std::shared_ptr<IDownloadTaskManager> tasks;  // null: the process-wide P2pManager
  LocalGameDb* db = nullptr;                     // null: LocalGameDb::Instance()
  kestrix::CatalogSync* catalogue = nullptr;     // null: CatalogSync::Instance()
  DownloadingPageTiming timing = DownloadingPageTiming::FromTimingFile();
  int shellSlot = AppShell::PageSlot(kDownloadingPageIndex);
};

class DownloadingPage : public QWidget {
 public:
  explicit DownloadingPage(DownloadingPageDeps deps = {}, QWidget* parent = nullptr);
  ~DownloadingPage() override;

  void Start();
  void Destroy();
  void AppExit();
  void OnAddTaskRequest(uint32_t gid, const AddTaskRequest& request);

  void PauseTasks();
  void ResumeTasks();
  void DeleteTasks();
  void TopTasks();
  void RunCommand(int command);
  std::unique_ptr<QMenu> BuildContextMenu();
  int FindItem(const QString& text, int start) const;
  void RequestRefresh();

  CListCtrlInfoEx* TaskList() const { return list_; }
  QTreeWidget* LogList() const { return log_; }
  const DownloadRows& Rows() const { return shown_; }
  // Set when the refresh thread has left (null before Start).
  std::shared_ptr<platform::Event> RefreshFinished() const { return finished_; }

 protected:
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void OnListDataReady();
  void AppendLogLines(const std::vector<std::string>& lines);
  void LayoutControls();
  void StopRefresh(uint32_t waitMs);
  std::vector<int> SelectedRows() const;
  void ClearSelection();
  void SortShownRows();
  TaskPropFetch Fetch() const;

  DownloadingPageDeps deps_;
  LocalGameDb* db_;
  kestrix::CatalogSync* catalogue_;
  std::shared_ptr<DownloadRefresh> refresh_;
  platform::Thread thread_;
  std::shared_ptr<platform::Event> finished_;
  bool started_ = false;
  bool destroyed_ = false;

  DownloadRows shown_;
  std::set<uint32_t> remembered_;
  CListCtrlInfoEx* list_;
  VirtualListModel* model_;
  QTreeWidget* log_;
  ShellRegistration registration_;
};
