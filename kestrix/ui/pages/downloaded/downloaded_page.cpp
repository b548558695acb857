/*
 * Shows the downloaded games, keeps the list current and carries out the commands on it. A worker
 * thread loads records into the shared state and posts UM_LIST_DATA_READY; the page takes them
 * into current_, and ApplyFilter builds the sorted rows of shown_, which the list model reads.
 * Selections are kept by gid across reloads, as row numbers change. Deletions, moves and disk
 * changes go through hooks that default to the folder commands. Threads hold the shared state
 * instead of the page, so they can be abandoned when they do not stop in time.
 */
#include "kestrix/ui/pages/downloaded/downloaded_page.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTimer>

#include <fmt/format.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/log.h"
#include "kestrix/common/settings.h"
#include "kestrix/common/size_text.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/download/disk/game_disks.h"
#include "kestrix/servers/choice/game_notifications.h"
#include "kestrix/servers/diskless/diskless_servers.h"
#include "kestrix/ui/dialogs/del_game_tip.h"
#include "kestrix/ui/gamefolders/game_move.h"
#include "kestrix/ui/gamefolderui/downloaded_commands.h"
#include "kestrix/ui/kit/game_status_index.h"
#include "kestrix/ui/kit/header_sort_arrow.h"
#include "kestrix/ui/kit/list_ctrl.h"
#include "kestrix/ui/kit/list_model.h"
#include "kestrix/ui/kit/search_edit.h"
#include "kestrix/ui/kit/selection_info.h"
#include "kestrix/ui/kit/type_ahead_text.h"
#include "kestrix/ui/pages/downloaded/click_source.h"
#include "kestrix/ui/pages/downloaded/downloaded_worker.h"
#include "kestrix/ui/pages/downloaded/local_game_loader.h"
#include "kestrix/ui/pages/downloaded/page_services.h"
#include "kestrix/ui/search/search_match.h"
#include "kestrix/ui/shell/prompter.h"
#include "kestrix/ui/shell/um_event.h"
#include "kestrix/ui/shell/um_messages.h"

namespace {

constexpr uint32_t kDeletingStatus = 7;
constexpr uint32_t kWaitingStatus = 5;
constexpr uint32_t kOwnUpdateGame = kestrix::kOwnUpdateGameId;
static_assert(kCmdMoveBase == kestrix::kMoveCommandBase, "the menu's move ids are the move command's");

// Rows carry their status as text, so "being deleted" is tested by comparing with this one.
const std::u16string& DeletingText() {
  static const std::u16string text = GetGameStatusText(kDeletingStatus);
  return text;
}

// The page's list: type-ahead through the page, Ctrl+I clears the selection.
class DownloadedList : public CListCtrlInfoEx {
 public:
  explicit DownloadedList(CDownOkGameDlg* page) : CListCtrlInfoEx(page), page_(page) {}
  // The walk starts at the current row, so a longer text that still matches there stays there.
  // Without a match the selection is left alone.
  void keyboardSearch(const QString& search) override {
    const int start = currentIndex().isValid() ? currentIndex().row() : 0;
    const int row = page_->FindItem(search, start);
    if (row >= 0) GoToRow(row);
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->modifiers() & Qt::ControlModifier) && e->key() == Qt::Key_I) {
      clearSelection();
      return;
    }
    CListCtrlInfoEx::keyPressEvent(e);
  }

 private:
  CDownOkGameDlg* page_;
};

std::string JoinAscending(const std::set<uint32_t>& gids) {
  std::string out;
  for (uint32_t g : gids) out += (out.empty() ? "" : ",") + std::to_string(g);
  return out;
}

}  // namespace

// shared_ and registration_ are built from deps_, so the class has to declare deps_ ahead of them;
// members are initialised in declaration order, whatever this list says.
CDownOkGameDlg::CDownOkGameDlg(DownloadedDeps deps, DownloadedHooks hooks, QWidget* parent)
    : QWidget(parent),
      deps_(std::move(deps)),
      hooks_(std::move(hooks)),
      shared_(std::make_shared<DownloadedShared>(deps_.pageSlot, deps_.timing)),
      registration_(deps_.pageSlot, this) {
  // Dependencies the caller left empty get their working defaults here. This has to precede
  // UseFolderCommands and StartThreads, which copy some of them.
  if (!deps_.clicks) deps_.clicks = std::make_shared<GameMenuClickSource>();
  if (!deps_.tasks) deps_.tasks = std::make_shared<P2pManagerTaskQueue>();
  if (!deps_.shell) deps_.shell = std::make_shared<QtPageShell>();
  if (!deps_.notifyInsertGames)
    deps_.notifyInsertGames = [](const std::set<uint32_t>& gids) { return kestrix::NotifyInsertGames(gids); };
  if (!deps_.drives) deps_.drives = [] { return platform::DriveMap::fromConfig(ConfigIniPath()); };
  if (!deps_.menuDisks)
    deps_.menuDisks = [] { return Utf8ToWide(GetConfigString("config", "disk", "$", kMenuDiskChars)); };
  if (!deps_.stopServers) deps_.stopServers = [] { kestrix::DisklessServers::Instance().Stop(); };
  if (!deps_.folders.db) deps_.folders.db = deps_.db;
  // Has to follow the default for deps_.drives above, or the folder commands could be given an
  // empty function.
  if (!deps_.folders.drives) deps_.folders.drives = deps_.drives;

  findLabel_ = new QLabel(QStringLiteral("查找:"), this);
  search_ = new CSearchEdit(this);
  search_->setPlaceholderText(
      QStringLiteral("请输入拼音首字母、中文字符、英文名、游戏编号(例:jdqs、绝地求生、pubg、8006)"));
  count_ = new QLabel(this);
  count_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  count_->setAlignment(Qt::AlignCenter);
  QPalette labelPalette = count_->palette();
  labelPalette.setColor(QPalette::WindowText, Qt::black);
  count_->setPalette(labelPalette);
  list_ = new DownloadedList(this);
  model_ = new VirtualListModel(LocalGameColumns(), list_);
  // The range check matters: shown_ is refilled before SetItemCount tells the model, so the view
  // may briefly ask for a row that no longer exists.
  model_->SetCellText([this](int row, int column) {
    if (row < 0 || row >= static_cast<int>(shown_.size())) return QString();
    return QString::fromStdU16String(ColumnText(*shown_[row], column));
  });
  model_->SetRowImage([this](int row) {
    if (row < 0 || row >= static_cast<int>(shown_.size())) return -1;
    return FindGameStatusIndex(shown_[row]->statusText);
  });
  list_->SetListModel(model_);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  tip_ = new CDelGameTip(this);
  UseFolderCommands();

  connect(search_, &QLineEdit::textChanged, this, [this] { Refilter(); });
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { OnContextMenu(pos); });
  connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int c) { SortByColumn(c); });
  // Escape has to work wherever the focus is, so the page, the search box and the list share one
  // filter.
  for (QObject* o : {static_cast<QObject*>(this), static_cast<QObject*>(search_), static_cast<QObject*>(list_)})
    o->installEventFilter(this);

  LayoutControls();
  timer1_ = new QTimer(this);
  // Threads of finished folder operations are collected here from time to time; the others stay
  // until StopThreads.
  connect(timer1_, &QTimer::timeout, this, [this] { shared_->CloseEndedFolderThreads(); });
  timer1_->start(static_cast<int>(deps_.timing.cleanupMs));
  // When threads are not started, a reload request merely sets an event and no list arrives.
  if (deps_.startThreads) StartThreads();
}

// Stops the timer first, so that no cleanup falls into the shutdown of the threads. This also
// covers a page that never got the exit notice.
CDownOkGameDlg::~CDownOkGameDlg() {
  timer1_->stop();
  StopThreads(deps_.timing.stopWaitMs);
}

LocalGameDb& CDownOkGameDlg::Db() const { return deps_.db ? *deps_.db : LocalGameDb::Instance(); }

platform::DriveMap CDownOkGameDlg::Drives() const { return deps_.drives(); }

// The folder commands reach the page's threads only through the shared state, so a folder
// deletion that outlives the page touches nothing freed.
void CDownOkGameDlg::UseFolderCommands() {
  kestrix::DownloadedPageHooks page;
  page.page = this;
  page.tip = tip_;
  // Hands out copies of the row data, so a command can go on working with them after a reload has
  // replaced shown_.
  page.selectedRows = [this] {
    std::vector<kestrix::DownloadedRow> rows;
    for (int r : SelectedRows()) {
      const LocalGameRow& row = *shown_[r];
      rows.push_back({static_cast<uint32_t>(RowGid(row)), row.gname, row.path, row.statusText == DeletingText()});
    }
    return rows;
  };
  page.markDeleting = [this](uint32_t gid) {
    for (int i = 0; i < static_cast<int>(shown_.size()); ++i)
      if (RowGid(*shown_[i]) == static_cast<int32_t>(gid)) SetRowStatusText(i, DeletingText());
  };
  // Captured by value in the callbacks below, which keeps the state alive for as long as a
  // callback exists.
  const std::shared_ptr<DownloadedShared> shared = shared_;
  // The old acknowledgement is cleared before the request is set. In the other order a quick
  // answer could be wiped out, and without the reset an earlier answer could pass for this one.
  page.requestDeletion = [shared] {
    shared->deleteAck->reset();
    shared->deleteRequest->set();
  };
  page.ackDeletion = [shared] { shared->deleteAck->set(); };
  page.reload = [shared] { shared->reload->set(); };
  page.quit = shared->quit;
  // The list is shared between threads, so it is extended under pageMutex.
  page.queueRemoteRemovals = [shared](const std::set<uint32_t>& gids) {
    std::lock_guard<std::mutex> hold(shared->pageMutex);
    shared->pendingRemoteRemovals.insert(shared->pendingRemoteRemovals.end(), gids.begin(), gids.end());
  };
  page.keepThread = [shared](platform::Thread thread) { shared->AddFolderThread(std::move(thread)); };
  commands_ = std::make_unique<kestrix::DownloadedCommands>(std::move(page), deps_.folders);

  // Hooks set by the caller stay; the rest go to the folder commands. They take the page as an
  // argument and look up Commands() when called.
  if (!hooks_.deleteGames) hooks_.deleteGames = [](CDownOkGameDlg& p) { p.Commands().OnDeleteGames(); };
  if (!hooks_.carryOutDeletion) hooks_.carryOutDeletion = [](CDownOkGameDlg& p) { p.Commands().CarryOutDeletion(); };
  if (!hooks_.moveGame)
    hooks_.moveGame = [](CDownOkGameDlg& p, char16_t letter) { p.Commands().MoveGame(kCmdMoveBase + letter); };
  if (!hooks_.changeDisk) hooks_.changeDisk = [](CDownOkGameDlg& p) { p.Commands().OnChangeDisk(); };
  if (!hooks_.resumeDeletions)
    hooks_.resumeDeletions = [](CDownOkGameDlg& p, const std::vector<uint32_t>& gids,
                                const std::map<uint32_t, std::u16string>& paths) {
      p.Commands().ResumeDeletions(gids, paths);
    };
}

// The remote deletion thread runs only if a hook supplies it; otherwise StopThreads finds nothing
// to join there.
void CDownOkGameDlg::StartThreads() {
  if (hooks_.startRemoteDeletion) remoteDeletion_ = hooks_.startRemoteDeletion(shared_, commands_->Link());
  // The worker holds the shared state and what it loads with, never the page.
  LocalGameDb* db = &Db();
  std::shared_ptr<IClickSource> clicks = deps_.clicks;
  std::shared_ptr<DownloadedShared> shared = shared_;
  LocalGamesLoad load = [db, clicks, shared](bool withDeleting) {
    return LoadLocalGames(*db, *clicks, withDeleting, shared->quit.get());
  };
  worker_ = platform::Thread([shared, load] { RunDownloadedWorker(shared, load); }, "kx-downloaded");
}

// quit is set before the first wait, so all threads wind down at the same time. The waits follow
// one another: with waitMs 1000 the two page threads alone can take 2 s, and the folder threads
// get the same limit afterwards.
void CDownOkGameDlg::StopThreads(uint32_t waitMs) {
  shared_->quit->set();
  for (platform::Thread* t : {&worker_, &remoteDeletion_}) {
    if (!t->joinable()) continue;
    // A thread that misses its limit is let go instead of blocking the UI any longer.
    if (!t->joinFor(waitMs)) t->abandon();
  }
  shared_->EndFolderThreads(waitMs);
}

// --- layout ---

void CDownOkGameDlg::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  LayoutControls();
}

// QRect::right() is left + width - 1, hence the + 1. At a width of 600 the box spans x 39 to 446
// and the count starts at 448. Below a width of 193 the box shrinks to 0 instead of turning
// negative.
void CDownOkGameDlg::LayoutSearchRow() {
  const QRect r = rect();
  findLabel_->setGeometry(r.left() + 2, r.top() + 8, 35, 18);
  count_->setGeometry(r.right() + 1 - 152, r.top() + 4, 150, 20);
  search_->setGeometry(r.left() + 39, r.top() + 4, std::max(0, r.width() - 193), 20);
}

// The search row is placed first because the list's top is derived from the height of the box.
void CDownOkGameDlg::LayoutControls() {
  LayoutSearchRow();
  const QRect r = rect();
  const int top = search_->contentsRect().height() + 11;
  list_->setGeometry(r.left(), top, r.width(), std::max(0, r.bottom() + 1 - top));
  update();
}

// --- messages ---

bool CDownOkGameDlg::event(QEvent* e) {
  // Messages of this kind end here, including those the page has no case for; other events go to
  // QWidget.
  if (const UmEvent* um = UmEvent::From(e)) {
    switch (um->msg) {
      case UM_SEARCH:
      case UM_SEARCH2: Refilter(); break;
      case UM_LIST_DATA_READY: OnListDataReady(); break;
      case UM_GAME_STATUS_CHANGED:
        OnGameStatusChanged(static_cast<uint32_t>(um->wParam), static_cast<uint32_t>(um->lParam));
        break;
      case UM_PAGE_ACTIVATED: OnPageActivated(); break;
      case UM_DELETE_GAMES: hooks_.carryOutDeletion(*this); break;
      case UM_APP_EXIT: OnAppExit(); break;
      case UM_CLOSE_DELETE_TIP:
        if (tip_->isVisible()) tip_->done(QDialog::Rejected);
        break;
      default: break;
    }
    return true;
  }
  return QWidget::event(e);
}

// Escape is swallowed even when there is nothing to clear, so it has no other effect on these
// widgets. Clearing the box emits textChanged, which runs Refilter.
bool CDownOkGameDlg::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
    if (isVisible() && !search_->text().isEmpty()) search_->clear();
    return true;
  }
  return QWidget::eventFilter(watched, e);
}

void CDownOkGameDlg::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  RequestReload();
}

void CDownOkGameDlg::RequestReload() const { shared_->reload->set(); }

void CDownOkGameDlg::PostAllGamesReload() const { AppShell::Instance().Post(AppShell::PageSlot(0), UM_ALL_GAMES_RELOAD); }

// --- hand-over, filter, sort, selection ---

// Read from the selection's ranges: QItemSelectionModel::selectedRows asks each row, and each
// question passes over every range, which thousands of selected rows make quadratic. A row inside
// a range of whole rows is selected; one only in narrower ranges is asked.
std::vector<int> CDownOkGameDlg::SelectedRows() const {
  std::vector<int> rows;
  const QItemSelectionModel* selection = list_->selectionModel();
  if (!selection) return rows;
  const int n = static_cast<int>(shown_.size());
  const int lastColumn = model_->columnCount() - 1;
  // One mark per row lets ranges overlap without listing a row twice: ranges 2-4 and 4-6 give 2,
  // 3, 4, 5, 6. Bounds are clamped to shown_, which may have become shorter than the selection.
  std::vector<char> marked(static_cast<size_t>(n), 0);
  for (const QItemSelectionRange& range : selection->selection()) {
    const bool wholeRows = range.left() <= 0 && range.right() >= lastColumn;
    for (int row = std::max(range.top(), 0); row <= std::min(range.bottom(), n - 1); ++row)
      if (!marked[size_t(row)] && (wholeRows || selection->isRowSelected(row))) marked[size_t(row)] = 1;
  }
  // The result is in ascending order, so front() is the topmost selected row, which the commands
  // for a single game use.
  for (int row = 0; row < n; ++row)
    if (marked[size_t(row)]) rows.push_back(row);
  return rows;
}

void CDownOkGameDlg::SelectionSummary(uint32_t& count, int64_t& sizeKb) const {
  count = 0;
  sizeKb = 0;
  for (int r : SelectedRows()) {
    ++count;
    sizeKb += shown_[r]->gsize;
  }
}

// Order matters here: the selection is read by gid while shown_ still holds the old rows, then the
// new records are taken, filtered and announced to the model, and the selection is restored last,
// when the new row indexes exist.
void CDownOkGameDlg::OnListDataReady() {
  remembered_.clear();
  const std::vector<int> selected = SelectedRows();
  if (!selected.empty()) {
    int64_t size = 0;
    for (int r : selected) {
      remembered_.insert(RowGid(*shown_[r]));
      size += shown_[r]->gsize;
    }
    SetSelectionInfo(this, static_cast<uint32_t>(remembered_.size()), size);
  }
  // Nothing new was waiting, as with a repeated announcement. It is still acknowledged so that the
  // worker need not go on waiting, and the list stays as it was.
  if (!shared_->TakeLoaded(current_)) {
    shared_->listAck->set();
    return;
  }
  // Acknowledged as soon as the records are in current_; the worker does not have to wait for
  // filtering and sorting.
  shared_->listAck->set();
  shown_.clear();
  // exchange() lets this run for the first list taken and no later one. Games still marked as
  // being deleted are handed on to be finished; a path goes along just for those with cleardir
  // set.
  if (!shared_->firstLoadDone.exchange(true)) {
    std::vector<uint32_t> gids;
    std::map<uint32_t, std::u16string> paths;
    for (const LocalGameRecord& r : current_) {
      if (r.status != kDeletingStatus) continue;
      gids.push_back(r.gid);
      if (r.cleardir) paths[r.gid] = r.gsvrpath;
    }
    if (!gids.empty()) hooks_.resumeDeletions(*this, gids, paths);
  }
  ApplyFilter();
  model_->SetItemCount(static_cast<int>(shown_.size()));
  UpdateCountLabel();
  RestoreSelection();
}

// Rebuilds shown_ and total_ from current_. The rows are new objects, so a text set by
// SetRowStatusText lasts until the next rebuild, when the loaded status counts again.
void CDownOkGameDlg::ApplyFilter() {
  const std::u16string text = search_->text().trimmed().toStdU16String();
  shown_.clear();
  total_ = 0;
  for (const LocalGameRecord& r : current_) {
    if (!text.empty()) {
      // The id is matched as a signed number, the way RowGid returns it: a gid of 4294967295 is
      // searched as "-1".
      const std::u16string id = Utf8ToWide(fmt::format("{}", static_cast<int32_t>(r.gid)));
      if (!MatchSearchText(id, text) && !MatchSearchText(r.gname, text) && !MatchSearchText(r.galias, text)) continue;
    }
    shown_.push_back(std::make_shared<LocalGameRow>(BuildLocalGameRow(r)));
    total_ += r.gsize;
  }
  SortLocalGameRows(shown_, sortColumn_, ascending_);
}

void CDownOkGameDlg::Refilter() {
  // The selection is held by row number and would point at other games once the rows are replaced.
  list_->clearSelection();
  ApplyFilter();
  model_->SetItemCount(static_cast<int>(shown_.size()));
  UpdateCountLabel();
}

void CDownOkGameDlg::UpdateCountLabel() {
  count_->setText(QString::fromUtf8(fmt::format(" {}个（{}）", shown_.size(), FormatSizeText(total_, 1))));
  LayoutSearchRow();
}

// Selects every shown row whose gid is remembered in one pass; the focus ends where selecting
// the gids one after another in ascending order would leave it.
void CDownOkGameDlg::SelectGids(const std::set<int32_t>& gids, bool summarise, bool scroll) {
  const std::unordered_set<int32_t> wanted(gids.begin(), gids.end());
  QItemSelection selection;
  uint32_t count = 0;
  int64_t size = 0;
  int focus = -1, first = -1;
  int32_t focusGid = 0;
  // Neighbouring rows go in as one range: a range per row would make every later look at the
  // selection pass over thousands of them.
  int runStart = -1;
  // Adds the rows from runStart to end as one range across all columns; without an open run it
  // does nothing.
  const auto closeRun = [&](int end) {
    if (runStart >= 0) selection.select(model_->index(runStart, 0), model_->index(end, kLocalColumnCount - 1));
    runStart = -1;
  };
  // Example: rows with gids 5, 9, 3, 7 and wanted 5, 7, 9 give the ranges 0-1 and 3-3. The focus
  // ends on row 1, which has the highest gid, and first is row 0.
  for (int i = 0; i < static_cast<int>(shown_.size()); ++i) {
    const int32_t gid = RowGid(*shown_[i]);
    if (!wanted.count(gid)) {
      closeRun(i - 1);
      continue;
    }
    if (runStart < 0) runStart = i;
    ++count;
    size += shown_[i]->gsize;
    if (first < 0) first = i;
    if (focus < 0 || gid >= focusGid) {
      focus = i;
      focusGid = gid;
    }
  }
  // Closes a run that reaches the last row, which the loop leaves open.
  closeRun(static_cast<int>(shown_.size()) - 1);
  // Select adds to what is there, so callers clear the selection beforehand. NoUpdate then moves
  // the focus without changing the selection.
  list_->selectionModel()->select(selection, QItemSelectionModel::Select);
  if (focus >= 0) list_->selectionModel()->setCurrentIndex(model_->index(focus, 0), QItemSelectionModel::NoUpdate);
  if (scroll && first >= 0) list_->scrollTo(model_->index(first, 0));
  if (summarise) SetSelectionInfo(this, count, size);
}

// Does not scroll, so a reload in the background leaves the view where the user put it.
void CDownOkGameDlg::RestoreSelection() {
  if (remembered_.empty()) return;
  list_->clearSelection();
  SelectGids(remembered_, true, false);
}

// A second click on the same header reverses the order; another column starts ascending.
// SetItemCount is called although the count is unchanged, because the rows behind the indexes have
// moved.
void CDownOkGameDlg::SortByColumn(int column) {
  if (column == sortColumn_) {
    ascending_ = !ascending_;
  } else {
    sortColumn_ = column;
    ascending_ = true;
  }
  SetHeaderSortArrow(list_, column, ascending_);
  SortLocalGameRows(shown_, column, ascending_);
  model_->SetItemCount(static_cast<int>(shown_.size()));
  list_->clearSelection();
  SelectGids(remembered_, false, true);
}

// Visits each row at most once, wrapping at the end: with 10 rows and start 8 the order is 8, 9,
// 0, 1 and so on. Text that counts as an id is compared with gids alone, other text with
// lower-cased names. Returns -1 for empty text or no match.
int CDownOkGameDlg::FindItem(const QString& text, int start) const {
  const QString lower = text.toLower();
  if (lower.isEmpty() || shown_.empty()) return -1;
  const std::u16string needle = lower.toStdU16String();
  const bool isNumber = IsTypedIdText(needle);
  const int n = static_cast<int>(shown_.size());
  if (start < 0 || start >= n) start = 0;
  for (int k = 0; k < n; ++k) {
    const int i = (start + k) % n;
    const LocalGameRow& row = *shown_[i];
    if (isNumber) {
      if (row.gidText.find(needle) != std::u16string::npos) return i;
    } else if (QString::fromStdU16String(row.gname).toLower().toStdU16String().find(needle) != std::u16string::npos) {
      return i;
    }
  }
  return -1;
}

// Changes the row in place and reports all its columns as changed, because the status icon is
// derived from the same text.
void CDownOkGameDlg::SetRowStatusText(int row, const std::u16string& text) {
  if (row < 0 || row >= static_cast<int>(shown_.size())) return;
  shown_[row]->statusText = text;
  emit model_->dataChanged(model_->index(row, 0), model_->index(row, kLocalColumnCount - 1));
}

// --- menu and commands ---

DownloadedMenu CDownOkGameDlg::BuildContextMenu(int clickedRow) {
  const std::vector<int> selected = SelectedRows();
  DownloadedMenuState state;
  state.selected = static_cast<int>(selected.size());
  if (selected.size() == 1) state.selectedDeleting = shown_[selected.front()]->statusText == DeletingText();
  if (clickedRow >= 0 && clickedRow < static_cast<int>(shown_.size())) state.clickedPath = shown_[clickedRow]->path;
  std::map<char16_t, std::string> letters;
  // Settings and drive map are read just for the case in which the menu offers a move.
  if (state.selected == 1 && !state.selectedDeleting) letters = MenuDiskLetters(deps_.menuDisks(), Drives());
  return BuildDownloadedMenu(state, letters, this);
}

void CDownOkGameDlg::OnContextMenu(const QPoint& pos) {
  const QModelIndex at = list_->indexAt(pos);
  // A click beside the items gives -1 and thus an empty path, so no drive is greyed as the current
  // one.
  DownloadedMenu built = BuildContextMenu(at.isValid() ? at.row() : -1);
  if (built.noDisk) {
    Prompter().Message(this, QStringLiteral("本地游戏"), QStringLiteral("未设置下载盘"), PromptButtons::Ok,
                       PromptIcon::Error);
    return;
  }
  QAction* chosen = built.menu->exec(list_->viewport()->mapToGlobal(pos));
  if (chosen && chosen->data().isValid()) OnCommand(chosen->data().toInt());
}

void CDownOkGameDlg::OnCommand(int command) {
  // Move commands carry the drive letter in their id, so they are recognised by range before the
  // switch: 1099 - 1031 is 68, the letter D.
  if (command >= kCmdMoveBase + 'A' && command <= kCmdMoveBase + 'Z') {
    hooks_.moveGame(*this, static_cast<char16_t>(command - kCmdMoveBase));
    return;
  }
  switch (command) {
    case kCmdOpenFolder: OnOpenFolder(); break;
    case kCmdChangePath: OnChangePath(); break;
    case kCmdUpdateGames: OnUpdateGames(false); break;
    case kCmdRepairGames: OnUpdateGames(true); break;
    case kCmdDeleteGames: hooks_.deleteGames(*this); break;
    case kCmdChangeDisk: hooks_.changeDisk(*this); break;
    case kCmdReload: RequestReload(); break;
    case kCmdAnnounceGames: OnAnnounceGames(); break;
    default: break;
  }
}

void CDownOkGameDlg::OnOpenFolder() {
  remembered_.clear();
  const std::vector<int> selected = SelectedRows();
  if (selected.empty()) return;
  // With several rows selected the topmost one is opened. The stored path is a Windows path, which
  // the drive map turns into a local one.
  const std::string path = WideToUtf8(shown_[selected.front()]->path);
  const platform::DriveMap::Translation local = Drives().toLocal(path);
  // Both failures are told in the window too: on a desktop without a file manager the log
  // alone would leave the administrator clicking without effect.
  const auto refuse = [this, &path](const QString& reason) {
    Prompter().Message(this, QStringLiteral("打开目录"),
                       QStringLiteral("无法打开目录 %1\n%2").arg(QString::fromStdString(path), reason), PromptButtons::Ok,
                       PromptIcon::Warning);
  };
  if (local.error != 0) {
    kxlog()->error("open game folder fail,path={},err={} {}", path, local.error, local.message);
    // The message names the drive by the first character of the path, such as D for "D:\games", or
    // ? when the path is empty.
    refuse(QString::fromStdString(UnmappedDiskText(path.empty() ? u'?' : char16_t(path[0]))));
    return;
  }
  if (!deps_.shell->OpenFolder(QString::fromStdString(local.path))) {
    kxlog()->error("open game folder fail,path={}", local.path);
    refuse(QStringLiteral("桌面没有可以打开目录的程序（文件管理器）。"));
  }
}

void CDownOkGameDlg::OnChangePath() {
  const std::vector<int> selected = SelectedRows();
  if (selected.empty()) return;
  if (selected.size() > 1) {
    Prompter().Message(this, QStringLiteral("修改游戏"), QStringLiteral("只能选择一个游戏"), PromptButtons::Ok,
                       PromptIcon::Warning);
    return;
  }
  const LocalGameRow& row = *shown_[selected.front()];
  // A game being deleted is refused here as well as greyed in the menu, as the row can change
  // while the menu is open.
  if (row.statusText == DeletingText()) {
    Prompter().Message(this, QStringLiteral("修改游戏"), QStringLiteral("执行失败，游戏正在被删除"), PromptButtons::Ok,
                       PromptIcon::Warning);
    return;
  }
  CChangeGamePath dialog(this, deps_.changePathExecute);
  dialog.SetPath(QString::fromStdU16String(row.path));
  dialog.SetGameIdText(QString::fromStdU16String(row.gidText));
  Prompter().RunDialog(dialog);
  // Requested whatever the dialog's outcome, since its result is not looked at.
  RequestReload();
}

void CDownOkGameDlg::OnUpdateGames(bool force) {
  QueueSelectedGames(force);
  PostAllGamesReload();
}

// Queues the selected games except those being deleted. kOwnUpdateGame is set aside and queued
// just when no other game remains: selected together with gid 12, only 12 goes to the queue.
void CDownOkGameDlg::QueueSelectedGames(bool force) {
  bool updatePackage = false;
  std::set<uint32_t> gids;
  for (int r : SelectedRows()) {
    const uint32_t gid = static_cast<uint32_t>(RowGid(*shown_[r]));
    if (gid == kOwnUpdateGame) {
      updatePackage = true;
      continue;
    }
    if (shown_[r]->statusText == DeletingText()) continue;
    gids.insert(gid);
  }
  if (gids.empty()) {
    if (!updatePackage) return;
    bool queued = false;
    // The call can succeed without queueing anything, so the status is changed to waiting only if
    // queued was set.
    if (deps_.tasks->AddTask(kOwnUpdateGame, queued, true, false, 0)) {
      if (queued) {
        Db().UpdateGameStatus(kOwnUpdateGame, kWaitingStatus);
        AppShell::Instance().Post(AppShell::kMainWindow, UM_GAME_STATUS_CHANGED, kOwnUpdateGame, kWaitingStatus);
      }
    } else {
      kxlog()->info("※ add kestrix task error");
    }
    return;
  }
  kxlog()->info("※ dokdlg begin add task,gids={},force={}", JoinAscending(gids), force);
  std::set<uint32_t> queued;
  deps_.tasks->AddTasks(gids, queued, force, 0);
  std::string text;
  // Goes through the games the queue reports back rather than those asked for, so a game it did
  // not take keeps its status.
  for (uint32_t gid : queued) {
    Db().UpdateGameStatus(gid, kWaitingStatus);
    AppShell::Instance().Post(AppShell::kMainWindow, UM_GAME_STATUS_CHANGED, gid, kWaitingStatus);
    text += std::to_string(gid) + ",";
  }
  kxlog()->info("※ dokdlg add tasks end,succeed gids=({}),force={}", text, force);
}

void CDownOkGameDlg::OnAnnounceGames() {
  std::set<uint32_t> gids;
  for (int r : SelectedRows()) {
    const uint32_t gid = static_cast<uint32_t>(RowGid(*shown_[r]));
    if (gid != kOwnUpdateGame) gids.insert(gid);
  }
  // The call blocks the UI thread, hence the wait cursor. A positive result is the number of
  // games, a negative one a failure, and 0 shows no message.
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  const int result = deps_.notifyInsertGames(gids);
  QGuiApplication::restoreOverrideCursor();
  if (result > 0)
    Prompter().Message(this, AppCaption(), QString::fromUtf8("成功入库 %1 个游戏。").arg(result), PromptButtons::Ok,
                       PromptIcon::Information);
  else if (result < 0)
    Prompter().Message(this, AppCaption(), QStringLiteral("入库失败！"), PromptButtons::Ok, PromptIcon::Warning);
}

// The new text is shown at once in the matching row; the requested reload then brings the list in
// line with the database. A game filtered out of the list still triggers that reload.
void CDownOkGameDlg::OnGameStatusChanged(uint32_t gid, uint32_t status) {
  for (int i = 0; i < static_cast<int>(shown_.size()); ++i) {
    if (RowGid(*shown_[i]) == static_cast<int32_t>(gid)) {
      SetRowStatusText(i, GetGameStatusText(status));
      break;
    }
  }
  RequestReload();
}

// Reports the selection even when it is empty, so the figures are reset to 0 when this page comes
// to the front.
void CDownOkGameDlg::OnPageActivated() {
  uint32_t count = 0;
  int64_t size = 0;
  SelectionSummary(count, size);
  SetSelectionInfo(this, count, size);
}

// The flag makes a repeated exit notice harmless. The page's threads are stopped before the
// servers, because the default click source queries through a client those servers hold.
void CDownOkGameDlg::OnAppExit() {
  if (exited_) return;
  exited_ = true;
  StopThreads(deps_.timing.exitWaitMs);
  kxlog()->info("download ok dlg close");
  deps_.stopServers();
}
