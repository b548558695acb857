/*
 * Shows a searchable, sortable list of games and queues downloads for the selected ones. Rows flow
 * from full_ through the search filter and sort into shown_, and the list model's callbacks read
 * their text and image straight from shown_ by row index. A search refilters at once but only
 * posts UM_LIST_REDRAW, so the model learns the new row count later, when Redraw handles that
 * message; until then row indexes must be checked against shown_. Selections are kept across
 * redraws as game ids in remembered_. Menu commands go through RunCommand, and downloads end in
 * the task manager and the status callback held in deps_.
 */
#include "kestrix/ui/pages/frame/game_list_page.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>

#include "kestrix/common/c_number.h"
#include "kestrix/common/log.h"
#include "kestrix/common/size_text.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/ui/dialogs/disk_choose.h"
#include "kestrix/ui/kit/game_status_index.h"
#include "kestrix/ui/kit/header_sort_arrow.h"
#include "kestrix/ui/kit/list_model.h"
#include "kestrix/ui/kit/search_edit.h"
#include "kestrix/ui/kit/selection_info.h"
#include "kestrix/ui/pages/frame/game_list_view.h"
#include "kestrix/ui/shell/prompter.h"
#include "kestrix/ui/shell/um_event.h"
#include "kestrix/ui/shell/um_messages.h"

namespace {

constexpr uint32_t kSelfUpdateGame = 8049;  // the package of the program's own update
constexpr uint32_t kPairedGame = 8007;      // always queued together with 8220
constexpr uint32_t kPairedWith = 8220;
constexpr int32_t kStatusWaiting = 5;

QString Id(const char* kind, int id) { return QString::fromLatin1(kind) + QString::number(id); }

const std::u16string& NotDownloadedText() { return GameStatusText()[0]; }

// The whole megabytes of a size text ("1.99" adds 1).
int64_t WholeMb(const GameListRow& row) {
  // Each UTF-16 unit becomes exactly one byte, with '?' for anything outside ASCII, so the parser
  // never sees part of a multi-byte character.
  std::string ascii;
  ascii.reserve(row.sizeText.size());
  for (char16_t c : row.sizeText) ascii.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return kestrix::parseCInt64(ascii);
}

// Ids come out ascending because the set is ordered, each followed by a comma: {7, 44} gives
// "7,44,", and an empty set gives an empty text.
std::string GidListText(const std::set<uint32_t>& gids) {
  std::string text;
  for (uint32_t gid : gids) text += fmt::format("{},", gid);
  return text;
}

}  // namespace

GameListPage::GameListPage(const GamePageSpec& spec, GamePageDeps deps, QWidget* parent)
    : QWidget(parent),
      spec_(spec),
      deps_(deps.Resolved()),
      label_(new QLabel(this)),
      search_(new CSearchEdit(this)),
      count_(new QLabel(this)),
      list_(new GameListView(this)),
      model_(new VirtualListModel(spec.columns, list_)),
      registration_(AppShell::PageSlot(spec.page), this) {
  label_->setObjectName(Id("label", spec.labelId));
  search_->setObjectName(Id("search", spec.searchId));
  count_->setObjectName(Id("count", spec.countId));
  list_->setObjectName(Id("list", spec.listId));

  search_->clear();
  count_->clear();
  count_->setAlignment(Qt::AlignCenter);
  count_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label_->setText(QStringLiteral("查找:"));
  search_->setPlaceholderText(
      QStringLiteral("请输入拼音首字母、中文字符、英文名、游戏编号(例:jdqs、绝地求生、pubg、8006)"));

  model_->SetCellText([this](int row, int column) -> QString {
    // The model can still hold the old row count after a filter has shortened shown_, so a row
    // past the end gives an empty cell instead of an out-of-range read.
    if (row < 0 || row >= static_cast<int>(shown_.size()) || column >= static_cast<int>(spec_.fields.size()))
      return {};
    return QString::fromStdU16String(FieldText(*shown_[row], spec_.fields[column]));
  });
  model_->SetRowImage([this](int row) {
    return row >= 0 && row < static_cast<int>(shown_.size()) ? FindGameStatusIndex(shown_[row]->statusText) : -1;
  });
  list_->SetListModel(model_);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);

  // textChanged, not textEdited: emptying the box from code must search as well.
  connect(search_, &QLineEdit::textChanged, this, [this] { Search(); });
  connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int c) { ColumnClicked(c); });
  connect(list_, &QWidget::customContextMenuRequested, this, [this] {
    std::unique_ptr<QMenu> menu = BuildContextMenu();
    // exec returns null when the menu is dismissed, and then no command runs. The menu must
    // outlive this line because it owns the chosen action.
    if (QAction* chosen = menu->exec(QCursor::pos())) RunCommand(chosen->data().toInt());
  });
  LayOut();
}

GameListPage::~GameListPage() = default;

void GameListPage::LayOut() {
  const QRect r = rect();
  label_->setGeometry(r.left() + 2, r.top() + 8, 35, 18);
  count_->setGeometry(r.right() + 1 - 152, r.top() + 4, 150, 20);
  // The width leaves 39 pixels on the left for the label and 154 on the right for the counter and
  // a gap. At width 900 the box covers 39 to 745 and the counter starts at 748. The list's top is
  // derived from this box, so the box must be placed first.
  search_->setGeometry(r.left() + 39, r.top() + 4, r.width() - 193, 20);
  const int top = search_->contentsRect().height() + 11;
  list_->setGeometry(r.left(), top, r.width(), r.bottom() + 1 - top);
}

void GameListPage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  LayOut();
}

bool GameListPage::event(QEvent* e) {
  const UmEvent* m = UmEvent::From(e);
  if (!m) return QWidget::event(e);
  // HandleUm goes first and can take a message away from the switch below. A UM message is
  // reported as handled even when nothing reacts to it.
  if (HandleUm(*m)) return true;
  switch (m->msg) {
    case UM_LIST_REDRAW: Redraw(); break;
    case UM_PAGE_ACTIVATED: SelectionSummary(); break;
    default: break;  // status changes and the exit notice change nothing here
  }
  return true;
}

void GameListPage::Search() {
  OnSearchStarted();
  count_->setText(QStringLiteral("正在搜索中..."));
  ApplyFilter();
  PostUmTo(this, UM_LIST_REDRAW);
}

// Rebuilds shown_ and totalMb_ together, so the counter matches the rows. Blank text keeps every
// row. The total adds whole megabytes per row: "1.99" and "2.50" give 3, not 4. The model's row
// count is left alone here; Redraw sets it.
void GameListPage::ApplyFilter() {
  const std::u16string text = search_->text().trimmed().toStdU16String();
  totalMb_ = 0;
  shown_.clear();
  shown_.reserve(full_.size());
  for (const auto& row : full_) {
    if (!text.empty() && !RowMatchesSearch(*row, text)) continue;
    shown_.push_back(row);
    totalMb_ += WholeMb(*row);
  }
  SortGameListRows(shown_, spec_.fields, sortColumn_, ascending_);
}

void GameListPage::Redraw() {
  model_->SetItemCount(static_cast<int>(shown_.size()));
  OnRedrawn();
  count_->setText(QString::fromStdString(fmt::format("{}个({})", shown_.size(), FormatSizeText(totalMb_, 2))));
  LayOut();
  // Runs after SetItemCount because the restored selection needs model indexes for the new rows.
  // With nothing remembered, the current selection is left as it is.
  if (!remembered_.empty()) RestoreSelection();
}

void GameListPage::RestoreSelection() {
  // The remembered gids by their last place in the remembered order, with how often each was
  // remembered (a gid selected twice counts twice, as a walk per remembered gid would).
  struct Mark {
    size_t order = 0;
    uint32_t times = 0;
  };
  // For remembered ids 5, 9, 5 the marks are 5 with order 2 and times 2, and 9 with order 1 and
  // times 1.
  std::unordered_map<int32_t, Mark> marks;
  marks.reserve(remembered_.size());
  for (size_t k = 0; k < remembered_.size(); ++k) {
    Mark& m = marks[remembered_[k]];
    m.order = k;
    ++m.times;
  }
  QItemSelection selection;
  const int lastColumn = model_->columnCount() - 1;
  uint32_t count = 0;
  int64_t sizeKb = 0;
  int runStart = -1;
  int focusRow = -1;
  size_t focusOrder = 0;
  const int n = static_cast<int>(shown_.size());
  // The extra pass at i == n matches no mark and so closes a run that reaches the last row.
  // Neighbouring matches become one range: with shown ids 5, 9, 7 and marks for 5 and 9, rows 0
  // and 1 are selected together when i is 2.
  for (int i = 0; i <= n; ++i) {
    const auto it = i < n ? marks.find(GidOf(*shown_[i])) : marks.end();
    if (it == marks.end()) {
      if (runStart >= 0) selection.select(model_->index(runStart, 0), model_->index(i - 1, lastColumn));
      runStart = -1;
      continue;
    }
    if (runStart < 0) runStart = i;
    count += it->second.times;
    sizeKb += static_cast<int64_t>(shown_[i]->gsize) * it->second.times;
    // The game remembered last gets the focus, wherever it now stands. On equal order, when an id
    // is shown twice, the lower row wins.
    if (focusRow < 0 || it->second.order >= focusOrder) {
      focusRow = i;
      focusOrder = it->second.order;
    }
  }
  QItemSelectionModel* sm = list_->selectionModel();
  sm->clearSelection();
  if (!selection.isEmpty()) sm->select(selection, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  if (focusRow >= 0) sm->setCurrentIndex(model_->index(focusRow, 0), QItemSelectionModel::NoUpdate);
  // Remembered games that the filter hides are not counted; if none is shown, the selection ends
  // up empty and the summary gets zeros.
  SetSelectionInfo(this, count, sizeKb);
}

std::vector<int> GameListPage::SelectedShownRows() const {
  // From the selection's ranges: a list with thousands of rows selected is one range, and
  // selectedRows() would make an index per row first.
  std::vector<int> rows;
  const int shown = static_cast<int>(shown_.size());
  // Ranges may come in any order, hence the sort and unique below: 4-6 and 2-4 give 2, 3, 4, 5, 6.
  // The check against shown_ lets callers index it with the result directly.
  for (const QItemSelectionRange& range : list_->selectionModel()->selection())
    for (int row = range.top(); row <= range.bottom() && row < shown; ++row) rows.push_back(row);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

// Keeps ids rather than rows, since filtering and sorting move rows. They are stored from top to
// bottom, so a later restore focuses the game that was lowest in the selection. An empty selection
// empties remembered_.
void GameListPage::RememberSelection() {
  remembered_.clear();
  int64_t sizeKb = 0;
  for (int row : SelectedShownRows()) {
    remembered_.push_back(GidOf(*shown_[row]));
    sizeKb += shown_[row]->gsize;
  }
  SetSelectionInfo(this, static_cast<uint32_t>(remembered_.size()), sizeKb);
}

// A second click on the same column reverses the order, while another column starts ascending. The
// choice stays in sortColumn_ and ascending_, so the next search sorts the same way. The selection
// is cleared because it is held by row, and the rows now carry other games.
void GameListPage::ColumnClicked(int column) {
  if (column == sortColumn_) {
    ascending_ = !ascending_;
  } else {
    sortColumn_ = column;
    ascending_ = true;
  }
  SetHeaderSortArrow(list_, column, ascending_);
  SortGameListRows(shown_, spec_.fields, column, ascending_);
  model_->SetItemCount(static_cast<int>(shown_.size()));
  list_->clearSelection();
}

// The caller owns the menu. Each action carries its command number as data, which RunCommand
// expects. One selected game with the not-downloaded status is enough to enable the download, even
// among others.
std::unique_ptr<QMenu> GameListPage::BuildContextMenu() {
  auto menu = std::make_unique<QMenu>(this);
  bool anyNotDownloaded = false;
  for (int row : SelectedShownRows())
    if (shown_[row]->statusText == NotDownloadedText()) {
      anyNotDownloaded = true;
      break;
    }
  QAction* download = menu->addAction(QStringLiteral("下载游戏"));
  download->setData(kCmdDownloadGames);
  download->setEnabled(anyNotDownloaded);
  QAction* refresh = menu->addAction(QStringLiteral("刷新列表"));
  refresh->setData(kCmdRefreshList);
  return menu;
}

void GameListPage::RunCommand(int command) {
  if (command == kCmdDownloadGames) DownloadGames();
  if (command == kCmdRefreshList) RefreshList();
}

void GameListPage::DownloadGames() {
  const std::vector<int> rows = SelectedShownRows();
  if (rows.empty()) return;
  DiskChoose choose(this);
  IPrompter& prompter = deps_.prompter ? *deps_.prompter : Prompter();
  if (prompter.RunDialog(choose) != QDialog::Accepted) return;
  const char16_t disk = choose.Result();

  std::set<uint32_t> gids;
  for (int row : rows) {
    const GameListRow& game = *shown_[row];
    const uint32_t gid = static_cast<uint32_t>(GidOf(game));
    // This package is queued on its own with force set, before the status filter, so it can be
    // queued whatever its status. It is never put into gids, so the batch call and its log lines
    // leave it out.
    if (gid == kSelfUpdateGame) {
      bool queued = false;
      if (deps_.tasks->AddTask(kSelfUpdateGame, queued, true, false, disk) && queued)
        deps_.setGameStatus(kSelfUpdateGame, kStatusWaiting);
      continue;
    }
    if (spec_.onlyNotDownloaded && game.statusText != NotDownloadedText()) continue;
    gids.insert(gid);
    // The pairing works one way: 8007 brings in 8220 without a look at the status of 8220, but
    // 8220 alone does not bring in 8007. The set keeps 8220 single if it was selected too.
    if (gid == kPairedGame) gids.insert(kPairedWith);
  }
  // A selection of only 8049 ends up here with empty gids. Unless the page's spec stops it,
  // AddTasks is still called with the empty set and both log lines are written.
  if (gids.empty() && spec_.stopWhenNothingToAdd) return;

  kxlog()->info("※ {} begin add tasks,gids={},force=false", spec_.logName, GidListText(gids));
  std::set<uint32_t> queued;
  deps_.tasks->AddTasks(gids, queued, false, disk);
  // Only ids the manager reports as queued are set to waiting; requested games missing from that
  // set keep their status.
  for (uint32_t gid : queued) {
    deps_.setGameStatus(gid, kStatusWaiting);
    if (spec_.announcesQueued) PostUm(AppShell::kMainWindow, UM_GAME_STATUS_CHANGED, gid, kStatusWaiting);
  }
  kxlog()->info("※ {} end add tasks,gids={},force=false", spec_.logName, GidListText(queued));
}

void GameListPage::RefreshList() {
  // Qt stacks override cursors, so each set needs its matching restore.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  deps_.refreshCatalogue();
  QApplication::restoreOverrideCursor();
}

void GameListPage::SelectionSummary() {
  const std::vector<int> rows = SelectedShownRows();
  int64_t sizeKb = 0;
  for (int row : rows) sizeKb += shown_[row]->gsize;
  SetSelectionInfo(this, static_cast<uint32_t>(rows.size()), sizeKb);
}
