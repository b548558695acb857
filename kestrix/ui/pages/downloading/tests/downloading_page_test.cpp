// The page over the real download task manager on the scripted engine, with a real kestrix.dat:
// start-up re-queue, the catalogue's pending games, the log list, the commands, the hand-over
// and the end of the page while its refresh thread is inside a refresh.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QLabel>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <condition_variable>

#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/common/tests/log_capture.h"
#include "kestrix/download/manager/tests/manager_fixture.h"
#include "kestrix/ui/kit/list_ctrl.h"
#include "kestrix/ui/shell/main_frame.h"
#include "kestrix/ui/pages/downloading/downloading_page.h"
#include "kestrix/ui/shell/um_event.h"
#include "kestrix/ui/shell/um_messages.h"

namespace {

class PageTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    kestrix::CatalogSyncTimings timings;
    timings.requests.checkMs = 500;
    catalogue = std::make_unique<kestrix::CatalogSync>(timings);
    tasks = ManagerTasks(*manager);
  }
  void TearDown() override {
    page.reset();
    catalogue.reset();
    ManagerTest::TearDown();
  }

  DownloadingPage& MakePage(DownloadingPageTiming timing = Fast()) {
    DownloadingPageDeps deps;
    deps.tasks = tasks;
    deps.db = &db;
    deps.catalogue = catalogue.get();
    deps.timing = timing;
    page = std::make_unique<DownloadingPage>(deps);
    page->resize(900, 500);
    return *page;
  }
  static DownloadingPageTiming Fast() {
    DownloadingPageTiming t;
    t.refresh_ms = 50;
    t.destroy_wait_ms = 2000;
    t.app_exit_wait_ms = 2000;
    return t;
  }
  // Runs the UI thread's events until done holds (10 s at most).
  static bool Pump(const std::function<bool()>& done) {
    return Poll([&] {
      QApplication::processEvents();
      return done();
    });
  }
  std::vector<uint32_t> ShownIds() {
    std::vector<uint32_t> ids;
    for (const auto& row : page->Rows()) ids.push_back(RowGameId(*row));
    return ids;
  }
  int RowOf(uint32_t gid) {
    const auto ids = ShownIds();
    auto it = std::find(ids.begin(), ids.end(), gid);
    return it == ids.end() ? -1 : int(it - ids.begin());
  }
  // Waits until the page shows exactly these games, each once and in the given state.
  bool ShowsStates(const std::map<uint32_t, uint32_t>& states) {
    return Pump([&] {
      page->RequestRefresh();
      std::map<uint32_t, uint32_t> shown;
      for (const auto& row : page->Rows()) shown[RowGameId(*row)] = row->state;
      return shown == states && page->Rows().size() == states.size();
    });
  }
  void Select(std::initializer_list<uint32_t> gids) {
    page->TaskList()->clearSelection();
    for (uint32_t gid : gids) {
      const int row = RowOf(gid);
      ASSERT_GE(row, 0) << gid;
      page->TaskList()->selectionModel()->select(page->TaskList()->model()->index(row, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  int Status(uint32_t gid) { return Column(gid, "status"); }
  void SetStatus(uint32_t gid, int status) {
    db.Execute("UPDATE tGameList SET status=" + std::to_string(status) + " WHERE gid=" + std::to_string(gid));
  }

  std::unique_ptr<kestrix::CatalogSync> catalogue;
  std::shared_ptr<IDownloadTaskManager> tasks;
  std::unique_ptr<DownloadingPage> page;
};

// The manager's operations, with a refresh that can be held inside the queue snapshot.
class HeldTasks : public IDownloadTaskManager {
 public:
  explicit HeldTasks(std::shared_ptr<IDownloadTaskManager> inner) : inner_(std::move(inner)) {}
  bool Init() override {
    Log("Init");
    return deferInit_ || inner_->Init();
  }
  void Shutdown() override { inner_->Shutdown(); }
  bool AddTask(uint32_t gid, bool& queued, bool force, bool repair, char16_t disk) override {
    Count();
    Log("AddTask " + std::to_string(gid));
    return inner_->AddTask(gid, queued, force, repair, disk);
  }
  bool AddSuspendedTask(uint32_t gid, bool force) override {
    Log("AddSuspendedTask " + std::to_string(gid));
    return inner_->AddSuspendedTask(gid, force);
  }
  bool DeleteTasks(const std::set<uint32_t>& gids, std::set<uint32_t>& released) override {
    return inner_->DeleteTasks(gids, released);
  }
  bool SuspendTask(uint32_t gid) override { return inner_->SuspendTask(gid); }
  void ResumeTask(uint32_t gid) override { inner_->ResumeTask(gid); }
  uint32_t MoveTaskToTop(uint32_t gid) override { return inner_->MoveTaskToTop(gid); }
  void GetQueueSnapshots(std::vector<kcore::TaskProgress>& running, std::vector<kcore::TaskProgress>& rest) override {
    Count();
    if (holdNext_.exchange(false)) {
      std::unique_lock<std::mutex> lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    inner_->GetQueueSnapshots(running, rest);
  }
  bool GetTaskProp(uint32_t gid, kcore::TaskProp* out) override {
    Count();
    return inner_->GetTaskProp(gid, out);
  }

  void HoldNext() { holdNext_ = true; }
  bool Held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int Calls() const { return calls_; }
  // Init only records the call; the test starts the manager itself.
  void DeferInit() { deferInit_ = true; }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }

 private:
  void Count() { ++calls_; }
  void Log(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(std::move(call));
  }
  std::shared_ptr<IDownloadTaskManager> inner_;
  std::atomic<bool> holdNext_{false};
  std::atomic<int> calls_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  bool deferInit_ = false;
  std::vector<std::string> log_;
};

using downloading_page = PageTest;

TEST_F(downloading_page, StartPutsBackStoredGamesAndShowsThem) {
  AddGames({1, 2, 3, 4, kSelfUpdateGameId});
  SetStatus(1, 2);
  SetStatus(2, 3);
  SetStatus(3, 5);
  SetStatus(4, 6);
  SetStatus(kSelfUpdateGameId, 6);
  SetScript(1, {Act::Hold, 3});
  SetScript(2, {Act::Hold, 1});
  SetScript(3, {Act::Hold, 2});
  // The manager's dispatch thread queues games of status 2, 3 and 5 itself on its first pass,
  // racing the page's re-queue; here it starts only after the page has re-queued them.
  auto calls = std::make_shared<HeldTasks>(tasks);
  calls->DeferInit();
  tasks = calls;
  MakePage().Start();
  EXPECT_EQ(calls->Log(), (std::vector<std::string>{"Init", "AddTask 1", "AddTask 2", "AddTask 3",
                                                    "AddSuspendedTask 4", "AddSuspendedTask 8049"}));
  ASSERT_TRUE(manager->Init());
  for (uint32_t gid : {1u, 2u, 3u}) EXPECT_EQ(Status(gid), 5) << gid;
  for (uint32_t gid : {4u, kSelfUpdateGameId}) EXPECT_EQ(Status(gid), 6) << gid;

  std::vector<uint32_t> queued = manager->RunningGameIds();
  for (uint32_t gid : manager->WaitingGameIds()) queued.push_back(gid);
  std::sort(queued.begin(), queued.end());
  EXPECT_EQ(queued, Ids({1, 2, 3}));
  EXPECT_EQ(manager->SuspendedGameIds(), Ids({4, kSelfUpdateGameId}));
  EXPECT_EQ(Prop(kSelfUpdateGameId).force, 1);
  EXPECT_EQ(Prop(4).force, 0);

  // Running first (downloading, comparing: the "other" group; then fetching the index), then paused.
  ASSERT_TRUE(ShowsStates({{1, 3}, {2, 1}, {3, 2}, {4, 7}, {kSelfUpdateGameId, 7}}));
  const std::vector<uint32_t> ids = ShownIds();
  EXPECT_EQ(ids[2], 2u);
  EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.begin() + 2), (std::set<uint32_t>{1, 3}));
  EXPECT_EQ(std::set<uint32_t>(ids.begin() + 3, ids.end()), (std::set<uint32_t>{4, kSelfUpdateGameId}));

  // A downloading row shows all eleven columns, a paused one only 0-3 and 10.
  const QAbstractItemModel* model = page->TaskList()->model();
  const DownloadRow& downloading = *page->Rows()[RowOf(1)];
  const DownloadRow& paused = *page->Rows()[RowOf(4)];
  EXPECT_EQ(paused.texts[4], u"0.00");
  EXPECT_EQ(paused.texts[9], u"--:--:--");
  for (int column = 0; column < kDownloadColumnCount; ++column) {
    EXPECT_EQ(model->index(RowOf(1), column).data().toString().toStdU16String(), downloading.texts[column]) << column;
    const bool shown = column <= 3 || column == 10;
    EXPECT_EQ(model->index(RowOf(4), column).data().toString().toStdU16String(),
              shown ? paused.texts[column] : u"")
        << column;
  }
  EXPECT_EQ(model->index(RowOf(4), 2).data().toString(), QStringLiteral("暂停下载"));
  EXPECT_EQ(model->headerData(10, Qt::Horizontal).toString(), QStringLiteral("中心热度"));
}

TEST_F(downloading_page, CatalogueMarkedGameIsQueuedAtTheNextRefresh) {
  AddGames({7});
  // The version check fails at once; the pending list is renewed after any refresh.
  writeConfig("[config]\ndisk=D\nszUrl=http://127.0.0.1:1/login/checkVersion\n[drives]\nD=" + dir.file("d") + "\n");
  DownloadingPageTiming timing = Fast();
  timing.refresh_ms = 3000;  // the program's period
  LogCapture log;  // before any thread of the page logs, and it outlives them (page.reset below)
  kcore::TaskMessageLog::Instance().Append("first refresh");
  MakePage(timing).Start();
  // The first refresh has been taken (its log line is on show): the game comes with a later one.
  ASSERT_TRUE(Pump([&] { return page->LogList()->topLevelItemCount() == 1; }));

  // The catalogue marks the game (its status stays 0, so the manager's own new-version check
  // leaves it to the page).
  catalogue->SetPendingGameIdsSource([] { return std::vector<uint32_t>{7}; });
  catalogue->RunOnce();
  ASSERT_TRUE(Pump([&] { return log.text().find("info ※ donwdlg add task ok,gid=7,force=false") != std::string::npos; }))
      << "not queued: " << log.text();
  EXPECT_NE(log.text().find("info ※ donwdlg begin add task,gid=7,force=false"), std::string::npos);
  EXPECT_TRUE(manager->TaskOf(7));
  EXPECT_EQ(posts->Count(7, 5), 1u);
  EXPECT_TRUE(catalogue->TakePendingGameIds().empty());
  page.reset();
}

TEST_F(downloading_page, LogListKeepsTheNewestLineOnTopAndEmptiesAt2000) {
  MakePage().Start();
  kcore::TaskMessageLog::Instance().Append("first");
  ASSERT_TRUE(Pump([&] { return page->LogList()->topLevelItemCount() == 1; }));
  kcore::TaskMessageLog::Instance().Append("second");
  ASSERT_TRUE(Pump([&] { return page->LogList()->topLevelItemCount() == 2; }));
  EXPECT_TRUE(page->LogList()->topLevelItem(0)->text(0).endsWith("   second"));
  EXPECT_TRUE(page->LogList()->topLevelItem(1)->text(0).endsWith("   first"));

  // 2,001 lines in all: the 2,001st finds 2,000 and empties the list first.
  for (int i = 3; i <= 2001; ++i) kcore::TaskMessageLog::Instance().Append("line " + std::to_string(i));
  ASSERT_TRUE(Pump([&] {
    return page->LogList()->topLevelItemCount() == 1 &&
           page->LogList()->topLevelItem(0)->text(0).endsWith("   line 2001");
  })) << page->LogList()->topLevelItemCount();
  EXPECT_EQ(page->LogList()->headerItem()->text(0), QStringLiteral("下载日志记录"));
}

TEST_F(downloading_page, CatalogueMessagesGoToTheLogNotToTheList) {
  // A refused version check falls back to the kept archive, which is no archive: one message.
  writeConfig("[config]\ndisk=D\nszUrl=http://127.0.0.1:1/login/checkVersion\n[drives]\nD=" + dir.file("d") + "\n");
  platform_test::writeFile(dir.file("history"), "PK\x05\x06 not a zip");
  catalogue->RunOnce();
  LogCapture log;
  MakePage().Start();
  ASSERT_TRUE(Pump([&] { return log.text().find("error gamelist unzip gamelist file fail:0x") != std::string::npos; }))
      << log.text();
  EXPECT_TRUE(catalogue->TakeMessages().empty());
  for (int i = 0; i < page->LogList()->topLevelItemCount(); ++i)
    EXPECT_FALSE(page->LogList()->topLevelItem(i)->text(0).contains("gamelist")) << i;
  page.reset();  // the page's threads end before the capture does
}

TEST_F(downloading_page, DeleteRecomputesOnlyTheReleasedGames) {
  AddGames({1, 2});
  SetScript(1, {Act::Hold, 4});  // updating files: cannot be stopped
  Config("disk=D\ntasks=1\n");
  MakePage().Start();
  page->OnAddTaskRequest(1, {});
  ASSERT_TRUE(ShowsStates({{1, 4}}));
  page->OnAddTaskRequest(2, {});
  ASSERT_TRUE(ShowsStates({{1, 4}, {2, 0}}));
  EXPECT_EQ(Status(2), 5);
  SetStatus(1, 2);  // what the running task writes

  Select({1, 2});
  page->RunCommand(kCmdDeleteTasks);
  EXPECT_EQ(Status(2), 0) << "a released game's status is computed again";
  EXPECT_EQ(Status(1), 2) << "a task that cannot stop keeps its game's status";
  EXPECT_EQ(manager->RunningGameIds(), Ids({1}));
  EXPECT_TRUE(page->TaskList()->selectionModel()->selectedRows().empty());
  EXPECT_TRUE(ShowsStates({{1, 4}}));
}

TEST_F(downloading_page, ResumeWritesWaitingOnlyForPausedGames) {
  AddGames({1, 2, 3});
  MakePage().Start();
  page->OnAddTaskRequest(1, {});
  page->OnAddTaskRequest(2, {});
  ASSERT_TRUE(ShowsStates({{1, 3}, {2, 3}}));
  Select({2});
  page->RunCommand(kCmdPauseTasks);
  EXPECT_EQ(Status(2), 6);
  ASSERT_TRUE(ShowsStates({{1, 3}, {2, 7}}));

  Select({1, 2});
  const std::unique_ptr<QMenu> menu = page->BuildContextMenu();
  EXPECT_TRUE(menu->actions()[0]->isEnabled());
  const size_t waiting1 = posts->Count(1, 5), waiting2 = posts->Count(2, 5);
  page->RunCommand(kCmdResumeTasks);
  // The resumed task may write 2 at once, so the writes are counted, not the column read.
  EXPECT_EQ(posts->Count(2, 5), waiting2 + 1);
  EXPECT_EQ(posts->Count(1, 5), waiting1) << "a running game keeps what its task wrote";
  EXPECT_TRUE(ShowsStates({{1, 3}, {2, 3}}));
}

TEST_F(downloading_page, TopMovesOnlyWaitingTasks) {
  AddGames({1, 2, 3});
  Config("disk=D\ntasks=1\n");
  MakePage().Start();
  for (uint32_t gid : {1u, 2u, 3u}) page->OnAddTaskRequest(gid, {});
  ASSERT_TRUE(ShowsStates({{1, 3}, {2, 0}, {3, 0}}));
  const uint32_t runningPriority = Prop(1).priority;
  const std::vector<uint32_t> waiting = manager->WaitingGameIds();

  Select({1});
  const std::unique_ptr<QMenu> running = page->BuildContextMenu();
  EXPECT_FALSE(running->actions()[0]->isEnabled());  // 继续下载
  EXPECT_TRUE(running->actions()[1]->isEnabled());   // 暂停下载
  EXPECT_FALSE(running->actions()[3]->isEnabled());  // 置顶任务
  page->RunCommand(kCmdTopTasks);
  EXPECT_EQ(Prop(1).priority, runningPriority);
  EXPECT_EQ(manager->WaitingGameIds(), waiting);

  const uint32_t last = waiting.back();
  Select({last});
  page->RunCommand(kCmdTopTasks);
  EXPECT_GT(Prop(last).priority, Prop(waiting.front()).priority);
  EXPECT_EQ(manager->WaitingGameIds().front(), last);
  EXPECT_EQ(ShownIds(), (std::vector<uint32_t>{1, last, waiting.front()}));
  EXPECT_TRUE(page->TaskList()->selectionModel()->selectedRows().empty());
}

TEST_F(downloading_page, SelectionFollowsTheGamesAndTypeAheadFindsRows) {
  AddGames({3012, 44});
  db.Execute("UPDATE tGameList SET gname='Alpha' WHERE gid=3012");
  db.Execute("UPDATE tGameList SET gname='Beta012' WHERE gid=44");
  Config("disk=D\ntasks=0\n");
  MakePage().Start();
  page->OnAddTaskRequest(3012, {});
  ASSERT_TRUE(ShowsStates({{3012, 3}}));
  page->OnAddTaskRequest(44, {});
  ASSERT_TRUE(ShowsStates({{3012, 3}, {44, 0}}));
  EXPECT_EQ(ShownIds(), Ids({3012, 44}));
  EXPECT_EQ(page->FindItem("12", 0), 0) << "a number finds the id 3012";
  EXPECT_EQ(page->FindItem("012", 0), 1) << "012 is no number: only the name Beta012 holds it";

  // The list's keys: Ctrl+A, Ctrl+I, and typing goes to the first row that matches.
  CListCtrlInfoEx* list = page->TaskList();
  QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(list->selectionModel()->selectedRows().size(), 2);
  QTest::keyClick(list, Qt::Key_I, Qt::ControlModifier);
  EXPECT_TRUE(list->selectionModel()->selectedRows().empty());
  QTest::keyClicks(list, "bet");
  EXPECT_EQ(list->currentIndex().row(), 1);
  EXPECT_EQ(list->selectionModel()->selectedRows().size(), 1);

  // The selected waiting game becomes the running one and changes rows; the selection follows it.
  Select({44});
  ASSERT_TRUE(manager->SuspendTask(3012));
  ASSERT_TRUE(ShowsStates({{44, 3}, {3012, 7}}));
  EXPECT_EQ(ShownIds(), Ids({44, 3012}));
  const auto selected = page->TaskList()->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected[0].row(), 0);
}

TEST_F(downloading_page, SplitAndSelectionSummary) {
  // 3:2: split = ((500 - 0) / 5) * 3 = 300.
  MakePage();
  page->show();
  EXPECT_EQ(page->TaskList()->geometry(), QRect(0, 5, 900, 293));
  EXPECT_EQ(page->LogList()->geometry(), QRect(0, 300, 900, 199));
  EXPECT_EQ(page->LogList()->columnWidth(0), 870);
  page.reset();

  // In the main window, the page on show writes the summary of its selection after each hand-over.
  AddGames({1, 2});
  MainFrame frame;
  ShellRegistration window(AppShell::kMainWindow, &frame);
  MakePage().Start();
  frame.AddPage(page.get(), QStringLiteral("正在下载"));
  page->OnAddTaskRequest(1, {});
  page->OnAddTaskRequest(2, {});
  ASSERT_TRUE(ShowsStates({{1, 3}, {2, 3}}));
  Select({1, 2});
  ASSERT_TRUE(Pump([&] {
    page->RequestRefresh();
    return frame.SelectionLine()->text() == QStringLiteral("选中：2|2.00MB");
  })) << frame.SelectionLine()->text().toStdString();
  page.reset();  // leaves the frame's tabs before the frame goes
}

// A hand-over the UI thread does not take is posted again; the repeated posts never empty the
// page once the rows are taken.
TEST_F(downloading_page, RepeatedHandOverPostsKeepTheRows) {
  AddGames({1});
  DownloadingPageTiming timing = Fast();
  timing.ack_repost_ms = 5;
  MakePage(timing).Start();
  page->OnAddTaskRequest(1, {});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // several posts queue up untaken
  ASSERT_TRUE(Pump([&] { return !page->Rows().empty(); }));
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    ASSERT_EQ(ShownIds(), Ids({1})) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST_F(downloading_page, AppExitStopsTheRefreshThread) {
  MakePage().Start();
  ASSERT_TRUE(page->RefreshFinished());
  EXPECT_FALSE(page->RefreshFinished()->isSet());
  UmEvent exit(UM_APP_EXIT, 0, 0);
  QApplication::sendEvent(page.get(), &exit);
  EXPECT_TRUE(page->RefreshFinished()->isSet());
  page.reset();
  EXPECT_TRUE(manager->ShutDown());
}

// The page ends while its refresh thread is inside a refresh: the manager is shut down, the
// thread is abandoned after the wait, and once let go it makes no further manager call.
TEST_F(downloading_page, EndInTheMiddleOfARefresh) {
  AddGames({1, 2});
  auto held = std::make_shared<HeldTasks>(tasks);
  tasks = held;
  DownloadingPageTiming timing = Fast();
  timing.destroy_wait_ms = 20;
  MakePage(timing).Start();
  page->OnAddTaskRequest(1, {});
  page->OnAddTaskRequest(2, {});
  ASSERT_TRUE(ShowsStates({{1, 3}, {2, 3}}));
  held->HoldNext();
  // The UI thread takes the hand-overs meanwhile, so the thread comes round to the next refresh.
  ASSERT_TRUE(Pump([&] { return held->Held(); }));
  const std::shared_ptr<platform::Event> finished = page->RefreshFinished();
  const uint32_t abandonedBefore = platform::Thread::abandonedCount();
  page.reset();
  EXPECT_TRUE(manager->ShutDown());
  EXPECT_EQ(platform::Thread::abandonedCount(), abandonedBefore + 1);
  const int calls = held->Calls();
  held->Release();
  ASSERT_TRUE(finished->wait(10000));
  EXPECT_EQ(held->Calls(), calls) << "the abandoned refresh called the manager again";
}

}  // namespace

namespace {

TEST(downloading_page_timing, TimingFileShortensTheWaits) {
  platform_test::TestDir dir;
  platform_test::writeFile(dir.file("timing.ini"), "[ui]\ndownloading_refresh_ms=40\ndownloading_destroy_wait_ms=0x10\n");
  setenv("KX_TIMING_FILE", dir.file("timing.ini").c_str(), 1);
  const DownloadingPageTiming t = DownloadingPageTiming::FromTimingFile();
  unsetenv("KX_TIMING_FILE");
  EXPECT_EQ(t.refresh_ms, 40u);
  EXPECT_EQ(t.destroy_wait_ms, 16u);
  EXPECT_EQ(t.ack_repost_ms, 5000u);
  EXPECT_EQ(t.app_exit_wait_ms, 5000u);
  EXPECT_EQ(DownloadingPageTiming::FromTimingFile().refresh_ms, 3000u);
}

}  // namespace
