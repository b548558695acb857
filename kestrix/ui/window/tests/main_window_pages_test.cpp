// The main window with the program's own five pages over a real kestrix.dat in a folder of the
// test; only the café servers, the download task manager and the game-menu click figures are
// stand-ins. Shows the pages working together inside the window: the all-games page's load
// feeding pages 1 and 2, the status relay reaching every page, the add request reaching the
// downloading page, and the downloading page's task manager living from the pages' build to
// after the window's destroy step.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <QCoreApplication>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/tests/eventually.h"
#include "kestrix/ui/pages/catalogue/recent_page.h"
#include "kestrix/ui/pages/catalogue/undownloaded_page.h"
#include "kestrix/ui/pages/downloaded/click_source.h"
#include "kestrix/ui/pages/downloaded/page_services.h"
#include "kestrix/ui/shell/um_event.h"
#include "kestrix/ui/shell/um_messages.h"
#include "kestrix/ui/window/main_window.h"
#include "kestrix/ui/window/program_pages.h"
#include "kestrix/ui/window/tests/window_recorders.h"
#include "platform/tests/test_dir.h"

namespace {

using Lines = std::vector<std::string>;
constexpr int64_t kNow = 1700000000;
constexpr int64_t kDay = 86400;

template <class Pred>
bool pumpUntil(Pred pred) {
  return eventually([&] {
    QCoreApplication::processEvents();
    return pred();
  });
}

// The download task manager behind the downloading page: every call journalled, every add
// accepted and queued, no task ever running.
class JournalTasks : public IDownloadTaskManager {
 public:
  explicit JournalTasks(Journal& journal) : journal_(journal) {}
  bool Init() override {
    journal_.add("tasks init");
    return true;
  }
  void Shutdown() override { journal_.add("tasks shutdown"); }
  bool AddTask(uint32_t gid, bool& queued, bool force, bool repair, char16_t) override {
    journal_.add(fmt::format("tasks add {} force={} repair={}", gid, force, repair));
    queued = true;
    return true;
  }
  bool AddSuspendedTask(uint32_t, bool) override { return true; }
  bool DeleteTasks(const std::set<uint32_t>&, std::set<uint32_t>&) override { return true; }
  bool SuspendTask(uint32_t) override { return true; }
  void ResumeTask(uint32_t) override {}
  uint32_t MoveTaskToTop(uint32_t) override { return 0; }
  void GetQueueSnapshots(std::vector<kcore::TaskProgress>&, std::vector<kcore::TaskProgress>&) override {}
  bool GetTaskProp(uint32_t, kcore::TaskProp*) override { return false; }

 private:
  Journal& journal_;
};

class NoClicks : public IClickSource {
 public:
  void LastClickTimes(const std::list<uint32_t>&, std::map<uint32_t, uint32_t>&) override {}
  void ServerClicks(const std::list<uint32_t>&, std::map<uint32_t, uint32_t>&) override {}
};

class NoQueue : public ITaskQueue, public ITaskManager {
 public:
  bool AddTask(uint32_t, bool& queued, bool, bool, char16_t) override { return queued = false; }
  void AddTasks(const std::set<uint32_t>&, std::set<uint32_t>&, bool, char16_t) override {}
};

class NoShell : public IPageShell {
 public:
  bool OpenFolder(const QString&) override { return false; }
};

// Journals the window messages a page is given, as "pageN MSG WPARAM".
class PageMessages : public QObject {
 public:
  PageMessages(int index, Journal& journal, QObject* page) : QObject(page), index_(index), journal_(journal) {
    page->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (const UmEvent* um = UmEvent::From(e))
      journal_.add(fmt::format("page{} {} {}", index_, um->msg, um->wParam));
    return false;
  }

 private:
  int index_;
  Journal& journal_;
};

std::set<std::u16string> ShownIds(const QWidget* page) {
  std::set<std::u16string> ids;
  for (const auto& row : static_cast<const GameListPage*>(page)->Shown()) ids.insert(row->gidText);
  return ids;
}

size_t IndexOf(const Lines& lines, const std::string& line) {
  return size_t(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

class main_window_pages : public ::testing::Test {
 protected:
  void SetUp() override {
    previousPrompter_ = SetPrompter(std::make_unique<RecordingPrompter>(journal));
    ASSERT_EQ(db.Open(), 0);
    struct Game {
      int gid, status;
      int64_t idcdate;
      const char* path;
    };
    // 8006 on disk and recent, 8007 old, 8008 recent, 8010 waiting to download (old).
    for (const Game& g : {Game{8006, 1, kNow - kDay, "D:\\mydepot\\8006\\"}, Game{8007, 0, kNow - 200 * kDay, ""},
                          Game{8008, 0, kNow - 10 * kDay, ""}, Game{8010, 5, kNow - 300 * kDay, ""}})
      ASSERT_EQ(db.Execute(fmt::format("INSERT INTO tGameList (gid,gname,status,gsize,grungame,idcdate,idcuptime,"
                                       "gmemo,galias,idcclick,gsvrpath) VALUES ({},'游戏{}',{},2048,'run.exe',{},{},"
                                       "'','',7,'{}');",
                                       g.gid, g.gid, g.status, g.idcdate, g.idcdate, g.path)),
                1);
  }
  void TearDown() override { SetPrompter(std::move(previousPrompter_)); }

  // Recorders for every service but the pages, which are the program's own over this test's
  // database and stand-ins.
  std::unique_ptr<RecordedServices> Services(bool downloadedThreads = true) {
    auto recorded = std::make_unique<RecordedServices>(journal, false);
    ProgramPagesDeps deps;
    deps.downloaded.startThreads = downloadedThreads;
    deps.db = &db;
    deps.gamePages.tasks = queue;
    deps.gamePages.setGameStatus = [](uint32_t, int32_t) { return true; };
    deps.gamePages.refreshCatalogue = [] {};
    deps.gamePages.now = [] { return kNow; };
    deps.allGamesTimings.reloadMs = 60000;  // the first load only, unless asked
    deps.downloaded.clicks = std::make_shared<NoClicks>();
    deps.downloaded.tasks = queue;
    deps.downloaded.shell = std::make_shared<NoShell>();
    deps.downloaded.notifyInsertGames = [](const std::set<uint32_t>&) { return 0; };
    deps.downloaded.drives = [] { return platform::DriveMap(); };
    deps.downloaded.menuDisks = [] { return std::u16string(u"D"); };
    deps.downloaded.stopServers = [] {};
    deps.downloaded.timing.reloadMs = 60000;  // loads only when asked
    deps.downloading.tasks = std::make_shared<JournalTasks>(journal);
    PlaceProgramPages(recorded->services, std::move(deps));
    recorded->services.closeLocalDb = [this] {
      journal.add("local db close");
      db.Close();
    };
    return recorded;
  }

  Journal journal;
  platform_test::TestDir dir;
  LocalGameDb db{LocalGameDbSettings{dir.path(), dir.file("no-legacy"), ""}};
  std::shared_ptr<NoQueue> queue = std::make_shared<NoQueue>();
  std::unique_ptr<IPrompter> previousPrompter_;
};

TEST_F(main_window_pages, TheProgramsPagesWorkTogetherAndEndAfterTheWindowsDestroyStep) {
  std::unique_ptr<RecordedServices> recorded = Services();
  auto window = std::make_unique<CravendockDlg>(recorded->services);
  ASSERT_TRUE(window->Init());

  // Page order, titles as the tabs show them, and the pages of the program in them.
  const char16_t* titles[] = {u"全部资源", u"近期新增", u"未下载", u"已下载", u"正在下载"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(window->Tabs()->tabText(i).toStdU16String(), titles[i]) << i;
  auto* all = dynamic_cast<CAllGameDlg*>(window->PageAt(0));
  ASSERT_NE(all, nullptr);
  ASSERT_NE(dynamic_cast<CNewAddGameDlg*>(window->PageAt(1)), nullptr);
  ASSERT_NE(dynamic_cast<CUnDownGameDlg*>(window->PageAt(2)), nullptr);
  ASSERT_NE(dynamic_cast<CDownOkGameDlg*>(window->PageAt(3)), nullptr);
  auto* downloading = dynamic_cast<DownloadingPage*>(window->PageAt(4));
  ASSERT_NE(downloading, nullptr);
  for (int i = 0; i < 5; ++i) new PageMessages(i, journal, window->PageAt(i));

  // The downloading page started while the window built its pages, before the catalogue sync:
  // the task manager up, the waiting game queued again, and that status change relayed.
  Lines lines = journal.lines();
  ASSERT_LT(IndexOf(lines, "tasks init"), IndexOf(lines, "catalogue start"));
  EXPECT_LT(IndexOf(lines, "tasks add 8010 force=false repair=false"), IndexOf(lines, "catalogue start"));
  EXPECT_TRUE(pumpUntil([&] { return journal.has("page4 1127 8010"); }));

  // Page 0's first load, handed over to pages 1 (recent) and 2 (not downloaded).
  ASSERT_TRUE(pumpUntil([&] { return all->HandOversTaken() > 0 && ShownIds(window->PageAt(2)).size() == 3; }));
  EXPECT_EQ(ShownIds(all), (std::set<std::u16string>{u"8006", u"8007", u"8008", u"8010"}));
  EXPECT_EQ(ShownIds(window->PageAt(1)), (std::set<std::u16string>{u"8006", u"8008"}));
  EXPECT_EQ(ShownIds(window->PageAt(2)), (std::set<std::u16string>{u"8007", u"8008", u"8010"}));

  // A status change from a worker thread reaches every page through the window.
  std::thread([] { PostUm(AppShell::kMainWindow, UM_GAME_STATUS_CHANGED, 8007, 2); }).join();
  EXPECT_TRUE(pumpUntil([&] {
    for (int i = 0; i < 5; ++i)
      if (!journal.has(fmt::format("page{} 1127 8007", i))) return false;
    return true;
  }));

  // The add request reaches the downloading page, which queues the game as asked.
  AddTaskRequest request;
  request.force = true;
  request.repair = true;
  window->AddTaskRequest(8008, &request);
  EXPECT_TRUE(journal.has("tasks add 8008 force=true repair=true"));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(journal.has(fmt::format("page{} 1128 8008", i))) << i;

  // The end: the task manager goes down once, after the window's own destroy step.
  window->Exit();
  EXPECT_FALSE(journal.has("tasks shutdown"));
  window.reset();
  lines = journal.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "tasks shutdown"), 1);
  EXPECT_LT(IndexOf(lines, "diskless stop"), IndexOf(lines, "game service stop"));
  EXPECT_LT(IndexOf(lines, "game service stop"), IndexOf(lines, "local db close"));
  EXPECT_LT(IndexOf(lines, "local db close"), IndexOf(lines, "tasks shutdown"));
  EXPECT_LT(IndexOf(lines, "tasks shutdown"), IndexOf(lines, "extern stop"));
  EXPECT_NE(IndexOf(lines, "extern stop"), lines.size());
  // No page handled the exit notice: the loop ended before it could run.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(journal.has(fmt::format("page{} 1131 0", i))) << i;
}

// The command server's thread reaches the downloaded page's reload event; before the page is
// built the call does nothing.
TEST_F(main_window_pages, TheCommandServersReloadReachesTheDownloadedPage) {
  std::unique_ptr<RecordedServices> recorded = Services(false);
  const std::function<void()> reload = recorded->services.downloadedPageReload;
  std::thread(reload).join();
  auto page = std::unique_ptr<QWidget>(recorded->services.pages[3](3));
  const std::shared_ptr<DownloadedShared> shared = static_cast<CDownOkGameDlg*>(page.get())->Shared();
  shared->reload->reset();
  std::thread(reload).join();
  EXPECT_TRUE(shared->reload->isSet());
}

}  // namespace
