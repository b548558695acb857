/*
 * Runs the batch-add dialog around one search thread at a time. OnStartSearch snapshots the user's
 * choices and starts the thread, which leaves its rows in handover_ and posts an event;
 * customEvent takes them on the UI thread and OnSearchEnd shows them. searching_ is both the
 * dialog's state and the thread's stop flag, and StopSearch is where a search ends, whether
 * finished or cancelled. OnImport then writes the shown rows to the database and announces them.
 */
#include "kestrix/ui/batchadd/import_games_dialog.h"

#include <ctime>

#include <fmt/format.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/common/log.h"
#include "kestrix/common/settings.h"
#include "kestrix/download/engine/library_binding.h"
#include "kestrix/servers/choice/game_notifications.h"
#include "kestrix/ui/batchadd/game_import.h"
#include "kestrix/ui/dialogs/download_disks.h"
#include "kestrix/ui/kit/list_ctrl.h"
#include "kestrix/ui/kit/list_model.h"
#include "kestrix/ui/shell/prompter.h"
#include "kestrix/ui/shell/window_fit.h"
#include "platform/timing_file.h"

using kestrix::ImportRows;

namespace {

const std::vector<ColumnDef> kImportColumns{
    {u"编号", 40, kColumnLeft, -1, kIdSample},
    {u"资源名称", 150, kColumnLeft},
    {u"资源路径", 200, kColumnLeft, -1, kFolderSample},
    {u"状态", 50, kColumnLeft, -1, u"未匹配"},
};

constexpr int kDepthMin = 2;
constexpr int kDepthMax = 6;
constexpr uint32_t kSweepMs = 500;

// registerEventType gives a new number at each call, so the first one is kept. The search thread
// and the UI thread both come here, and initialisation of a local static is thread-safe.
QEvent::Type SearchEndEvent() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

}  // namespace

CImportGames::CImportGames(BatchAddDeps deps, int depth, QWidget* parent)
    : QDialog(parent),
      deps_(std::move(deps)),
      depth_(new QSpinBox(this)),
      disks_(new QComboBox(this)),
      search_(new QPushButton(QStringLiteral("开始搜索"), this)),
      list_(new CListCtrlInfoEx(this)),
      model_(new VirtualListModel(kImportColumns, list_)),
      progress_(new QProgressBar(this)),
      status_(new QLabel(this)),
      sweep_(new QTimer(this)) {
  // Empty members are filled here once, so the rest of the dialog uses them without checks.
  if (!deps_.catalogue) deps_.catalogue = &kestrix::CatalogSync::Instance();
  if (!deps_.db) deps_.db = &LocalGameDb::Instance();
  if (!deps_.notifyInsertGames) {
    LocalGameDb* db = deps_.db;
    deps_.notifyInsertGames = [db](const std::set<uint32_t>& gids) { return kestrix::NotifyInsertGames(gids, db); };
  }
  if (!deps_.bindFileStore) deps_.bindFileStore = kcore::BindFileStoreLibrary;
  if (!deps_.now) deps_.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
  if (deps_.sweepMs == 0) deps_.sweepMs = platform::timingValue("ui", "batchadd_sweep_ms", kSweepMs);

  setWindowTitle(QStringLiteral("批量添加"));
  setWindowIcon(DialogIcon());

  depth_->setObjectName("edit1019");
  depth_->setRange(kDepthMin, kDepthMax);
  // The spin box clamps to its range: a depth of 9 is shown, and searched, as 6.
  depth_->setValue(depth);
  disks_->setObjectName("combo1021");
  disks_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  search_->setObjectName("button1022");
  // Push buttons in a dialog are auto-default; without this, Enter pressed with the focus here
  // would start or stop a search instead of confirming.
  search_->setAutoDefault(false);
  list_->setObjectName("list1024");
  progress_->setObjectName("progress1025");
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  status_->setObjectName("static1027");
  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName("button1");
  ok->setDefault(true);

  ReadDownloadDisks(configuredDisks_);
  // Must stay item 0: DrivesToSearch takes index 0 as every disk and reads the other items by
  // their first character.
  disks_->addItem(QStringLiteral("全部"));
  for (char16_t letter : configuredDisks_) disks_->addItem(QString(QChar(letter)));
  disks_->setCurrentIndex(0);

  model_->SetCellText([this](int row, int column) { return CellText(row, column); });
  // The list asks for image 0, but the dialog gives its list no image list: nothing is drawn.
  model_->SetRowImage([](int) { return -1; });
  list_->SetListModel(model_);
  list_->ApplyColumns();

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("目录深度："), this));
  top->addWidget(depth_);
  top->addSpacing(12);
  top->addWidget(new QLabel(QStringLiteral("游戏盘："), this));
  top->addWidget(disks_);
  top->addStretch(1);
  top->addWidget(search_);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(status_, 1);
  bottom->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(list_, 1);
  layout->addWidget(progress_);
  layout->addLayout(bottom);
  FitWindowOnShow(*this, QSize(520, 400));

  sweep_->setInterval(static_cast<int>(deps_.sweepMs));
  connect(sweep_, &QTimer::timeout, this, [this] { OnTimer(); });
  connect(search_, &QPushButton::clicked, this, [this] { OnStartSearch(); });
  connect(ok, &QPushButton::clicked, this, [this] { OnImport(); });
}

CImportGames::~CImportGames() {
  // The flag goes down first, or the join would last as long as the whole search. The join must
  // come before the members are destroyed, as the thread uses searching_, handoverLock_ and
  // handover_.
  searching_ = false;
  if (thread_.joinable()) thread_.join();
}

QString CImportGames::CellText(int row, int column) const {
  // An index past the rows yields an empty text, which covers the moment when rows_ is already
  // cleared but the model still has its old count.
  if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return {};
  const kestrix::ImportRow& r = rows_[static_cast<size_t>(row)];
  switch (column) {
    case 0: return QString::number(r.gameId);
    case 1: return QString::fromStdU16String(r.name);
    case 2: return QString::fromStdU16String(r.folder);
    case 3: return r.matched != 0 ? QStringLiteral("已匹配") : QStringLiteral("未匹配");
    default: return {};
  }
}

void CImportGames::SetButtonText(bool searching) {
  search_->setText(searching ? QStringLiteral("停止搜索") : QStringLiteral("开始搜索"));
}

void CImportGames::OnStartSearch() {
  if (searching_) {
    StopSearch(true);
    return;
  }

  kestrix::SearchRequest request;
  request.depth = depth_->value();
  request.drives = kestrix::DrivesToSearch(disks_->currentIndex(), disks_->currentText().toStdU16String(),
                                           configuredDisks_);
  request.driveMap = platform::DriveMap::fromConfig(ConfigIniPath());
  for (const std::string& problem : request.driveMap.problems()) kxlog()->warn("batch add: [drives] {}", problem);

  // Set before the thread starts: RunSearch reads it at once and would return no rows if it were
  // still false.
  searching_ = true;
  rows_.clear();
  model_->SetItemCount(0);
  progress_->setValue(0);
  sweep_->start();
  // Tags this search's result, so that an event left over from search 1 cannot end search 2.
  const uint64_t number = ++searchNumber_;
  kestrix::CatalogSync* catalogue = deps_.catalogue;
  LocalGameDb* db = deps_.db;
  std::function<uint32_t()> bind = deps_.bindFileStore;
  thread_ = platform::Thread(
      [this, request = std::move(request), number, catalogue, db, bind = std::move(bind)] {
        ImportRows rows = kestrix::RunSearch(request, searching_, *catalogue, *db, bind);
        // Stopped: StopSearch resets the dialog itself, so no end is reported.
        if (!searching_.load()) return;
        // Never waits for the window thread: a stop may be joining this thread right now. The
        // event is made before the hand-over, so taking the hand-over orders everything after it.
        auto* ended = new QEvent(SearchEndEvent());
        {
          std::lock_guard<std::mutex> lock(handoverLock_);
          handover_ = Handover{number, std::move(rows)};
        }
        // Qt takes ownership of the event and deletes it after delivery.
        QCoreApplication::postEvent(this, ended);
      },
      "batch add");
  SetButtonText(true);
  status_->setText(QString());
}

void CImportGames::customEvent(QEvent* event) {
  // The hand-over is taken before the event is looked at (see the search thread).
  std::optional<Handover> ended;
  {
    std::lock_guard<std::mutex> lock(handoverLock_);
    ended.swap(handover_);
  }
  // Another custom event must not swallow a finished search: the slot is refilled, unless the
  // thread has put a newer result there meanwhile.
  if (event->type() != SearchEndEvent()) {
    if (ended) {
      std::lock_guard<std::mutex> lock(handoverLock_);
      if (!handover_) handover_.swap(ended);
    }
    return QDialog::customEvent(event);
  }
  // The slot can be empty. If search 1 was stopped after posting and search 2 finishes before that
  // event is handled, the first event takes the rows of search 2 and the second finds nothing.
  if (ended) OnSearchEnd(ended->number, std::move(ended->rows));
}

void CImportGames::OnSearchEnd(uint64_t number, ImportRows rows) {
  if (number != searchNumber_ || !searching_) return;  // the end of a stopped or replaced search
  // Stored before StopSearch, whose status text counts rows_; the model learns the new count last,
  // when the rows are in place.
  rows_ = std::move(rows);
  StopSearch(false);
  model_->SetItemCount(static_cast<int>(rows_.size()));
}

void CImportGames::StopSearch(bool wait) {
  // Must precede the join, since the thread ends early only by seeing this flag false.
  searching_ = false;
  sweep_->stop();
  // Without `wait` the thread has handed its end over and only returns: joining is immediate.
  if (thread_.joinable()) thread_.join();
  // A cancelled search leaves no rows, so a later OnImport has nothing to register.
  if (wait) {
    rows_.clear();
    model_->SetItemCount(0);
    status_->setText(QStringLiteral("搜索结束"));
  } else {
    status_->setText(QString::fromStdString(
        fmt::format("搜索完成，找到{}个匹配游戏", static_cast<unsigned long long>(rows_.size()))));
  }
  progress_->setValue(0);
  SetButtonText(false);
}

void CImportGames::OnTimer() {
  const int p = progress_->value();
  // Shows activity, not real progress: 0, 2, 4 up to 100 in 50 ticks, then back to 0.
  progress_->setValue(p < 100 ? p + 2 : 0);
}

void CImportGames::OnImport() {
  // With a search running this call only stops it and clears rows_, so confirming in mid-search
  // registers nothing and still closes the dialog.
  if (searching_) OnStartSearch();
  const std::set<uint32_t> stored = kestrix::ImportRowsIntoDb(rows_, *deps_.catalogue, *deps_.db, deps_.now());
  if (!stored.empty()) {
    const int announced = deps_.notifyInsertGames(stored);
    kxlog()->info("batch add: {} games registered, {} announced", stored.size(), announced);
    // With 3 games stored and 2 announced no message appears; the 3 database entries stay.
    if (announced == static_cast<int>(stored.size()))
      Prompter().Message(this, AppCaption(), QStringLiteral("导入游戏成功"), PromptButtons::Ok, PromptIcon::None);
  }
  accept();
}

void CImportGames::closeEvent(QCloseEvent* event) {
  // Stopped before the base class runs, which may call reject() in turn; searching_ is false by
  // then, so the search is not stopped twice.
  if (searching_) StopSearch(true);
  QDialog::closeEvent(event);
}

// Esc arrives here without a close event, so the running search has to be stopped here as well.
void CImportGames::reject() {
  if (searching_) StopSearch(true);
  QDialog::reject();
}
