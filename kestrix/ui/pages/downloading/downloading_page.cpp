/*
 * Shows the download queue as a list with a log below it and turns the user's commands into calls
 * on the task manager and the game database. A background refresh collects rows and log lines;
 * when UM_LIST_DATA_READY arrives, the page takes them over, sorts them into shown_ and restores
 * the selection by game id. The list model keeps no texts of its own: its callbacks read shown_,
 * so row numbers are valid only until shown_ is next replaced or sorted. Start must run before
 * there is a thread to stop or a manager to shut down.
 */
#include "kestrix/ui/pages/downloading/downloading_page.h"

#include <algorithm>
#include <unordered_set>

#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QTreeWidget>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/common/log.h"
#include "kestrix/ui/kit/column_def.h"
#include "kestrix/ui/kit/list_ctrl.h"
#include "kestrix/ui/kit/list_model.h"
#include "kestrix/ui/kit/selection_info.h"
#include "kestrix/ui/kit/typed_keys.h"
#include "kestrix/ui/shell/um_event.h"
#include "kestrix/ui/shell/um_messages.h"

namespace {

// The position here is the column index used for DownloadRow::texts and ColumnShown, so entries
// must stay in the order in which the row texts are built.
const std::vector<ColumnDef> kColumns{
    {u"ID", 60, kColumnLeft, -1, kIdSample},
    {u"游戏名", 100, kColumnLeft},
    {u"状态", 60, kColumnLeft, -1, kStatusSample},
    {u"进度", 100, kColumnCentre},     {u"更新量(MB)", 75, kColumnLeft}, {u"剩余(MB)", 75, kColumnLeft},
    {u"速度(KB/S)", 70, kColumnLeft},  {u"连接数", 55, kColumnLeft},
    {u"下载路径", 120, kColumnLeft, -1, kFolderSample},
    {u"剩余时间", 70, kColumnLeft},    {u"中心热度", 65, kColumnLeft},
};

bool IsEscape(const QEvent* e) {
  return e->type() == QEvent::KeyPress && static_cast<const QKeyEvent*>(e)->key() == Qt::Key_Escape;
}

// Escape never reaches the page's owner, wherever the focus is.
class EscapeFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject*, QEvent* e) override { return IsEscape(e); }
};

// The task list: the page's keys and its type-ahead.
class TaskListView : public CListCtrlInfoEx {
 public:
  using Finder = std::function<int(const QString& text, int start)>;
  TaskListView(QWidget* parent, Finder finder) : CListCtrlInfoEx(parent), finder_(std::move(finder)) {}

  // Qt hands over the newly typed characters; typed_ joins them into the text searched for. The
  // search begins at the current row, or at row 0 when there is none, and a miss leaves the
  // current row where it is.
  void keyboardSearch(const QString& search) override {
    if (search.isEmpty() || !model()) return;
    const QString& typed = typed_.Add(search);
    const int start = currentIndex().isValid() ? currentIndex().row() : 0;
    const int row = finder_(typed, start);
    if (row >= 0) GoToRow(row);
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    // The modifiers must equal Ctrl exactly, so Ctrl+Shift+A still goes to the base class.
    if (e->modifiers() == Qt::ControlModifier && e->key() == Qt::Key_A) {
      if (selectionMode() != QAbstractItemView::SingleSelection) selectAll();
      return;
    }
    if (e->modifiers() == Qt::ControlModifier && e->key() == Qt::Key_I) {
      clearSelection();
      return;
    }
    CListCtrlInfoEx::keyPressEvent(e);
  }

 private:
  Finder finder_;
  TypedKeys typed_;
};

}  // namespace

DownloadingPage::DownloadingPage(DownloadingPageDeps deps, QWidget* parent)
    : QWidget(parent),
      deps_(std::move(deps)),
      db_(deps_.db ? deps_.db : &LocalGameDb::Instance()),
      catalogue_(deps_.catalogue ? deps_.catalogue : &kestrix::CatalogSync::Instance()),
      registration_(deps_.shellSlot, this) {
  // The manager has to be settled before the next statement, which copies the pointer into the
  // refresh sources.
  if (!deps_.tasks) deps_.tasks = ProcessDownloadTasks();
  refresh_ = std::make_shared<DownloadRefresh>(DownloadRefresh::Sources{deps_.tasks, db_, catalogue_}, deps_.timing,
                                               deps_.shellSlot);

  auto* view = new TaskListView(this, [this](const QString& text, int start) { return FindItem(text, start); });
  list_ = view;
  model_ = new VirtualListModel(kColumns, list_);
  // The model can ask for a row while shown_ has already been replaced but its item count has not,
  // hence the range check. ColumnShown gets the state read back from the status word: a paused row
  // (7) leaves columns 4 to 9 blank, a downloading row (3) fills all eleven.
  model_->SetCellText([this](int row, int column) -> QString {
    if (row < 0 || row >= static_cast<int>(shown_.size())) return {};
    const DownloadRow& r = *shown_[row];
    if (!ColumnShown(DisplayState(r), column)) return {};
    return QString::fromStdU16String(r.texts[column]);
  });
  model_->SetRowImage([this](int row) {
    if (row < 0 || row >= static_cast<int>(shown_.size())) return -1;
    return RowImage(DisplayState(*shown_[row]));
  });
  list_->SetListModel(model_);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // exec runs its own event loop, so new rows may arrive while the menu is open. The chosen
  // command therefore reads the selection again instead of using rows noted when the menu was
  // built. Closing the menu without a choice gives null and runs nothing.
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint&) {
    std::unique_ptr<QMenu> menu = BuildContextMenu();
    if (QAction* chosen = menu->exec(QCursor::pos())) RunCommand(chosen->data().toInt());
  });

  log_ = new QTreeWidget(this);
  log_->setColumnCount(1);
  log_->setHeaderLabels({QStringLiteral("下载日志记录")});
  log_->setRootIsDecorated(false);
  log_->setUniformRowHeights(true);
  log_->header()->setSectionsClickable(false);
  log_->header()->setStretchLastSection(false);  // the column keeps the width the layout gives it
  log_->setSelectionMode(QAbstractItemView::SingleSelection);

  // Both child widgets need the filter because key events go to the focused widget first; event()
  // covers the case where the page itself has the focus.
  auto* escape = new EscapeFilter(this);
  list_->installEventFilter(escape);
  log_->installEventFilter(escape);
  LayoutControls();
}

DownloadingPage::~DownloadingPage() {
  // This comes first because the refresh thread is still running while Destroy shuts the manager
  // down; the thread is stopped only after that.
  refresh_->SetLogListAlive(false);
  Destroy();
  StopRefresh(deps_.timing.destroy_wait_ms);
}

void DownloadingPage::Start() {
  if (started_) return;
  started_ = true;
  deps_.tasks->Init();
  // Runs after Init, since it adds tasks to the manager, and before the thread starts, so the
  // stored games have already been offered to the manager when the first refresh runs.
  RequeueStoredGames(*deps_.tasks, *db_);
  list_->setWindowTitle(QStringLiteral("downloading list"));
  // The thread holds its own reference and never captures the page, so an abandoned thread can
  // outlive the page without losing its DownloadRefresh.
  std::shared_ptr<DownloadRefresh> shared = refresh_;
  thread_ = platform::Thread([shared] { shared->Run(); }, "downloading");
  finished_ = thread_.finishedEvent();
}

void DownloadingPage::Destroy() {
  if (!started_ || destroyed_) return;
  destroyed_ = true;
  deps_.tasks->Shutdown();
}

void DownloadingPage::AppExit() { StopRefresh(deps_.timing.app_exit_wait_ms); }

void DownloadingPage::StopRefresh(uint32_t waitMs) {
  if (!thread_.joinable()) return;
  // Quit must come before the wait, otherwise the thread has no reason to end and the whole of
  // waitMs is spent.
  refresh_->Quit();
  if (!thread_.joinFor(waitMs)) {
    kxlog()->warn("downloading page: the refresh thread did not end in {} ms and is abandoned", waitMs);
    thread_.abandon();
  }
}

void DownloadingPage::OnAddTaskRequest(uint32_t gid, const AddTaskRequest& request) {
  kxlog()->info("※ donwdlg recv add task request,gid={},force={}", gid, request.force);
  AddGameTask(*deps_.tasks, *db_, gid, request.force, request.repair, request.disk);
}

void DownloadingPage::RequestRefresh() { refresh_->RequestRefresh(); }

bool DownloadingPage::event(QEvent* e) {
  if (const UmEvent* um = UmEvent::From(e)) {
    switch (um->msg) {
      case UM_LIST_DATA_READY: OnListDataReady(); return true;
      case UM_GAME_STATUS_CHANGED: RequestRefresh(); return true;
      case UM_APP_EXIT: AppExit(); return true;
      case UM_ADD_TASK_REQUEST:
        // Sent, never posted: the record is the sender's and lives through this call.
        if (um->lParam != 0)
          OnAddTaskRequest(uint32_t(um->wParam), *reinterpret_cast<const AddTaskRequest*>(um->lParam));
        return true;
      default: return QWidget::event(e);
    }
  }
  if (IsEscape(e)) return true;
  return QWidget::event(e);
}

void DownloadingPage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  LayoutControls();
}

void DownloadingPage::LayoutControls() {
  const QRect r = rect();
  // right and bottom are one past the last pixel, unlike QRect::right() and bottom(). With a
  // height of 600, split is 360: the list takes y 5 to 357 (353 high) and the log starts at 360,
  // 239 high. The max calls keep a very small page from producing negative sizes.
  const int left = r.left(), top = r.top(), right = r.left() + r.width(), bottom = r.top() + r.height();
  const int split = top + ((bottom - top) / 5) * 3;
  list_->setGeometry(left, top + 5, right - left, std::max(0, (split - 2) - (top + 5)));
  log_->setColumnWidth(0, std::max(0, right - 30));
  log_->setGeometry(left, split, right - left, std::max(0, (bottom - 1) - split));
}

TaskPropFetch DownloadingPage::Fetch() const {
  // The returned function keeps the manager alive by itself and does not depend on the page.
  std::shared_ptr<IDownloadTaskManager> tasks = deps_.tasks;
  return [tasks](uint32_t gid, kcore::TaskProp* out) { return tasks->GetTaskProp(gid, out); };
}

// Qt gives no useful order for selected rows, so they are sorted into list order. Indexes beyond
// shown_ are dropped, which lets callers use every result as a subscript without checking.
std::vector<int> DownloadingPage::SelectedRows() const {
  std::vector<int> rows;
  if (!list_->selectionModel()) return rows;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows())
    if (index.row() < static_cast<int>(shown_.size())) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void DownloadingPage::ClearSelection() {
  remembered_.clear();
  list_->clearSelection();
}

void DownloadingPage::SortShownRows() {
  // Sorting asks the manager for each task's current properties, so a priority changed a moment
  // ago already counts.
  SortDownloadRows(shown_, Fetch());
  model_->SetItemCount(static_cast<int>(shown_.size()));
}

void DownloadingPage::OnListDataReady() {
  DownloadRefresh::Handover handover = refresh_->Take();
  AppendLogLines(handover.logLines);
  // Log lines can come without new rows; then the list and its selection stay untouched.
  if (!handover.fresh) return;

  remembered_.clear();
  int64_t size = 0;
  // The selected row numbers belong to the old rows, so their game ids must be collected before
  // shown_ is replaced.
  for (int row : SelectedRows()) {
    remembered_.insert(RowGameId(*shown_[row]));
    size += static_cast<int64_t>(shown_[row]->sizeKb);
  }
  SetSelectionInfo(this, static_cast<uint32_t>(remembered_.size()), size);

  shown_ = std::move(handover.rows);
  SortShownRows();

  // One pass over the rows with the remembered ids in a hash set: a large selection costs no
  // more than the rows themselves.
  const std::unordered_set<uint32_t> wanted(remembered_.begin(), remembered_.end());
  QItemSelection selection;
  int focus = -1;
  size = 0;
  for (int row = 0; row < static_cast<int>(shown_.size()); ++row) {
    if (!wanted.count(RowGameId(*shown_[row]))) continue;
    selection.select(model_->index(row, 0), model_->index(row, kDownloadColumnCount - 1));
    size += static_cast<int64_t>(shown_[row]->sizeKb);
    // Ends as the last selected row, which becomes the current one. NoUpdate below moves the
    // current index without disturbing the selection just made.
    focus = row;
  }
  list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  if (focus >= 0) list_->selectionModel()->setCurrentIndex(model_->index(focus, 0), QItemSelectionModel::NoUpdate);
  SetSelectionInfo(this, static_cast<uint32_t>(remembered_.size()), size);
}

void DownloadingPage::AppendLogLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    // The limit is checked before each insert: with 1,999 lines held and three arriving, the first
    // makes 2,000, the second empties the list and stands alone, and the third makes two.
    if (log_->topLevelItemCount() >= kDownloadLogLimit) log_->clear();
    log_->insertTopLevelItem(0, new QTreeWidgetItem(QStringList{QString::fromStdString(line)}));
  }
}

void DownloadingPage::PauseTasks() {
  for (int row : SelectedRows()) {
    const uint32_t gid = RowGameId(*shown_[row]);
    // Status 6 is stored only when the manager agrees; it is also what makes RequeueStoredGames
    // bring the game back suspended at the next start.
    if (deps_.tasks->SuspendTask(gid)) db_->UpdateGameStatus(gid, 6);
  }
  ClearSelection();
}

void DownloadingPage::ResumeTasks() {
  for (int row : SelectedRows()) {
    const uint32_t gid = RowGameId(*shown_[row]);
    deps_.tasks->ResumeTask(gid);
    // Only a paused task was resumed: a running game keeps the status its task writes.
    if (shown_[row]->state == 7) db_->UpdateGameStatus(gid, 5);
  }
  ClearSelection();
}

void DownloadingPage::DeleteTasks() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) return;
  std::set<uint32_t> gids;
  for (int row : rows) gids.insert(RowGameId(*shown_[row]));
  std::set<uint32_t> released;
  deps_.tasks->DeleteTasks(gids, released);
  // When nothing was removed, the selection stays so that the user can try again.
  if (released.empty()) return;
  db_->RecomputeGameStatus(released);
  ClearSelection();
}

void DownloadingPage::TopTasks() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) return;
  std::vector<uint32_t> gids;
  for (int row : rows) gids.push_back(RowGameId(*shown_[row]));
  for (uint32_t gid : gids) {
    kcore::TaskProp prop{};
    // Asks the manager for the state now, because the shown row may be older and its task may have
    // started since.
    if (deps_.tasks->GetTaskProp(gid, &prop) && prop.stateMirror == 0) deps_.tasks->MoveTaskToTop(gid);
  }
  SortShownRows();
  // Clearing follows the sort because the selection is held by row number, and those rows may now
  // show other games.
  ClearSelection();
  RequestRefresh();
}

void DownloadingPage::RunCommand(int command) {
  switch (command) {
    case kCmdPauseTasks: PauseTasks(); break;
    case kCmdResumeTasks: ResumeTasks(); break;
    case kCmdDeleteTasks: DeleteTasks(); break;
    case kCmdTopTasks: TopTasks(); break;
    default: break;
  }
}

std::unique_ptr<QMenu> DownloadingPage::BuildContextMenu() {
  std::vector<uint32_t> states;
  for (int row : SelectedRows()) states.push_back(shown_[row]->state);
  // The page is the menu's parent, but the returned pointer owns it; a QMenu deleted first removes
  // itself from its parent, so it is not deleted twice.
  return BuildTaskMenu(TaskMenuEnables(states), this);
}

int DownloadingPage::FindItem(const QString& text, int start) const {
  return FindDownloadRow(shown_, text.toStdU16String(), start);
}
