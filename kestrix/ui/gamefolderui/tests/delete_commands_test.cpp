// The delete command of the downloaded page end to end on the UI thread: the questions through a
// scripted prompter, the tip with UM_DELETE_GAMES handled inside its modal run, the real
// P2pManager over the scripted engine, a real kestrix.dat, game disks mapped to temporary
// folders, a recording game service; the folder-deletion thread and the resumption at start.
#include <atomic>
#include <filesystem>

#include <QCoreApplication>
#include <QDialog>

#include "kestrix/common/tests/log_capture.h"
#include "kestrix/download/manager/tests/manager_fixture.h"
#include "kestrix/ui/dialogs/del_game_tip.h"
#include "kestrix/ui/gamefolders/delete_questions.h"
#include "kestrix/ui/gamefolders/tests/recording_notices.h"
#include "kestrix/ui/gamefolderui/downloaded_commands.h"
#include "kestrix/ui/gamefolderui/tests/choosing_prompter.h"
#include "kestrix/ui/shell/app_shell.h"
#include "kestrix/ui/shell/prompter.h"
#include "kestrix/ui/shell/um_event.h"

namespace {

namespace fs = std::filesystem;
// UM_ALL_GAMES_RELOAD (its header and the status sink's both name 1127).
constexpr uint32_t kAllGamesReload = 1126;
using kestrix::DownloadedRow;

// The first page of the main window: counts the UM_ALL_GAMES_RELOAD it is sent.
class FirstPage : public QObject {
 public:
  bool event(QEvent* e) override {
    if (const UmEvent* um = UmEvent::From(e); um && um->msg == kAllGamesReload) ++reloads;
    return QObject::event(e);
  }
  int reloads = 0;
  ShellRegistration registration{AppShell::PageSlot(0), this};
};

class delete_commands : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    auto owned = std::make_unique<ChoosingPrompter>();
    prompter = owned.get();
    previous = SetPrompter(std::move(owned));
    services.db = &db;
    services.manager = manager.get();
    services.notices = notices;
    services.drives = [this] { return drives; };
    services.folders = {20, 5};
    kestrix::DownloadedPageHooks hooks;
    hooks.selectedRows = [this] { return rows; };
    hooks.markDeleting = [this](uint32_t gid) { marked.push_back(gid); };
    // The page's worker turns the request into UM_DELETE_GAMES, handled on the UI thread.
    hooks.requestDeletion = [this] {
      ++requests;
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [this] {
            tipShownAtCarryOut = commands->Tip()->isVisible();
            commands->CarryOutDeletion();
          },
          Qt::QueuedConnection);
    };
    hooks.ackDeletion = [this] { ++acks; };
    hooks.reload = [this] { ++reloads; };
    hooks.queueRemoteRemovals = [this](const std::set<uint32_t>& gids) { remote.insert(gids.begin(), gids.end()); };
    hooks.keepThread = [this](platform::Thread t) { threads.push_back(std::move(t)); };
    commands = std::make_unique<kestrix::DownloadedCommands>(hooks, services);
    fs::create_directories(dir.file("d/mydepot"));
    platform_test::writeFile(dir.file("d/keep"), "the disk's own file");
  }
  void TearDown() override {
    JoinThreads();
    commands.reset();
    SetPrompter(std::move(previous));
    ManagerTest::TearDown();
  }
  std::string Path(uint32_t gid) const { return "D:\\mydepot\\" + std::to_string(gid) + "\\"; }
  std::string Folder(uint32_t gid) const { return dir.file("d/mydepot/" + std::to_string(gid)); }
  // A downloaded game, selected; with its folder on disk D when `folder`.
  void Game(uint32_t gid, bool folder = true, bool deleting = false) {
    if (folder) {
      fs::create_directories(Folder(gid) + "/data");
      platform_test::writeFile(Folder(gid) + "/data/a.pak", "pak");
    }
    AddGame(gid, "g" + std::to_string(gid), 1, 1, Path(gid));
    db.Execute("UPDATE tGameList SET status=1 WHERE gid=" + std::to_string(gid));
    rows.push_back({gid, Utf8ToWide("g" + std::to_string(gid)), Utf8ToWide(Path(gid)), deleting});
  }
  void Answer(std::initializer_list<PromptAnswer> answers) { prompter->answers = answers; }
  void JoinThreads() {
    for (platform::Thread& t : threads) t.join();
    threads.clear();
    QCoreApplication::processEvents();
  }

  ChoosingPrompter* prompter = nullptr;
  std::unique_ptr<IPrompter> previous;
  std::shared_ptr<RecordingNotices> notices = std::make_shared<RecordingNotices>();
  kestrix::GameFolderServices services;
  FirstPage firstPage;
  std::vector<DownloadedRow> rows;
  std::vector<uint32_t> marked;
  std::set<uint32_t> remote;
  std::atomic<int> requests{0}, acks{0}, reloads{0};
  bool tipShownAtCarryOut = false;
  std::vector<platform::Thread> threads;
  std::unique_ptr<kestrix::DownloadedCommands> commands;
};

TEST_F(delete_commands, QuestionsCountEveryRowNotBeingDeletedAndListTenAtMost) {
  auto rowsOf = [](int n, std::set<int> deleting) {
    std::vector<DownloadedRow> out;
    for (int i = 1; i <= n; ++i)
      out.push_back({uint32_t(i), u"g" + Utf8ToWide(std::to_string(i)), u"D:\\" + Utf8ToWide(std::to_string(i)) + u"\\",
                     deleting.count(i) > 0});
    return out;
  };
  auto lines = [](const std::u16string& text) {
    size_t n = 0;
    for (size_t at = text.find(u"\r\n "); at != std::u16string::npos; at = text.find(u"\r\n ", at + 1)) ++n;
    return n;
  };
  struct Case {
    const char* name;
    std::vector<DownloadedRow> rows;
    int count;
    size_t lines;  // listed rows plus the line announcing the rest
    std::u16string more;
  };
  const Case cases[] = {
      {"three, one deleting", rowsOf(3, {2}), 2, 2, u""},
      {"twelve", rowsOf(12, {}), 12, 11, u"\r\n ... 2 个更多 ..."},
      {"twelve, the last deleting", rowsOf(12, {12}), 11, 11, u"\r\n ... 2 个更多 ..."},
      {"twelve, the first deleting", rowsOf(12, {1}), 11, 10, u"\r\n ... 2 个更多 ..."},
      {"all deleting", rowsOf(2, {1, 2}), 0, 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kestrix::DeleteQuestions q = kestrix::BuildDeleteQuestions(c.rows);
    EXPECT_EQ(q.count, c.count);
    EXPECT_EQ(lines(q.games), c.lines);
    EXPECT_EQ(lines(q.folders), c.lines);
    if (c.count == 0) continue;
    EXPECT_EQ(q.games.substr(q.games.size() - c.more.size()), c.more);
    EXPECT_EQ(q.folders.substr(q.folders.size() - c.more.size()), c.more);
  }
  const kestrix::DeleteQuestions three = kestrix::BuildDeleteQuestions(rowsOf(3, {2}));
  EXPECT_EQ(three.games, u"是否要删除下面 2 个游戏？\r\n 1\tg1\r\n 3\tg3");
  EXPECT_EQ(three.folders, u"是否要删除下面 2 个游戏目录？\r\n D:\\1\\\r\n D:\\3\\");
}

// No to the first question changes nothing; Yes then No deletes the games but keeps their
// folders; Yes, Yes deletes the folders too, on a folder-deletion thread.
TEST_F(delete_commands, TheAnswersDecideWhatGoes) {
  struct Case {
    const char* name;
    std::vector<PromptAnswer> answers;
    int prompts;
    bool deleted;
    bool folders;
  };
  const Case cases[] = {
      {"No", {PromptAnswer::No}, 1, false, false},
      {"Yes, No", {PromptAnswer::Yes, PromptAnswer::No}, 2, true, false},
      {"Yes, Yes", {PromptAnswer::Yes, PromptAnswer::Yes}, 2, true, true},
  };
  uint32_t base = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base += 10;
    rows.clear();
    Game(base + 1);
    Game(base + 2, true, true);  // being deleted already: passed over
    Game(base + 3);
    prompter->prompts.clear();
    prompter->answers.assign(c.answers.begin(), c.answers.end());
    notices->removals.clear();
    marked.clear();
    requests = acks = reloads = 0;
    firstPage.reloads = 0;
    const size_t engineRemovals = engine.CallCount(fakes::EngineOp::RemoveFolder);

    commands->OnDeleteGames();
    const size_t threadCount = threads.size();
    JoinThreads();

    ASSERT_EQ(prompter->prompts.size(), size_t(c.prompts));
    EXPECT_EQ(prompter->prompts[0].caption, "删除游戏");
    EXPECT_TRUE(prompter->prompts[0].text.startsWith("是否要删除下面 2 个游戏？")) << prompter->prompts[0].text.toStdString();
    if (c.prompts > 1) {
      EXPECT_EQ(prompter->prompts[1].caption, "删除游戏目录");
    }
    EXPECT_EQ(commands->DeleteFolders(), c.folders);
    EXPECT_FALSE(commands->Tip()->isVisible());
    for (uint32_t gid : {base + 1, base + 3}) {
      SCOPED_TRACE(gid);
      EXPECT_EQ(Column(gid, "status"), c.deleted ? 0 : 1);
      EXPECT_EQ(Column(gid, "cleardir"), 0);
      EXPECT_EQ(TextColumn(gid, "gsvrpath"), c.folders ? "" : Path(gid));
      EXPECT_EQ(fs::exists(Folder(gid)), !c.folders);
    }
    EXPECT_EQ(Column(base + 2, "status"), 1) << "a row being deleted is passed over";
    EXPECT_TRUE(fs::exists(Folder(base + 2)));
    EXPECT_TRUE(fs::exists(dir.file("d/keep")));
    if (!c.deleted) {
      EXPECT_EQ(requests, 0);
      EXPECT_TRUE(notices->removals.empty());
      EXPECT_EQ(engine.CallCount(fakes::EngineOp::RemoveFolder), engineRemovals);
      continue;
    }
    EXPECT_TRUE(tipShownAtCarryOut) << "UM_DELETE_GAMES is handled while the tip runs";
    EXPECT_EQ(acks, 1);
    EXPECT_EQ(marked, std::vector<uint32_t>({base + 1, base + 3}));
    EXPECT_EQ(notices->removals, (std::vector<std::pair<uint32_t, bool>>{{base + 1, c.folders}, {base + 3, c.folders}}));
    EXPECT_EQ(engine.CallCount(fakes::EngineOp::RemoveFolder), engineRemovals + 2);
    EXPECT_EQ(threadCount, c.folders ? 1u : 0u);
    // The command reloads once; the folder thread once more when it is done.
    EXPECT_EQ(reloads, c.folders ? 2 : 1);
    EXPECT_EQ(firstPage.reloads, c.folders ? 2 : 1);
    EXPECT_TRUE(remote.empty());
  }
}

TEST_F(delete_commands, WithNoFolderLeftTheGamesAreResetWithoutAThread) {
  Game(1, false);
  Game(2, false);
  Answer({PromptAnswer::Yes, PromptAnswer::Yes});
  commands->OnDeleteGames();
  EXPECT_TRUE(threads.empty());
  for (uint32_t gid : {1u, 2u}) {
    EXPECT_EQ(Column(gid, "status"), 0);
    EXPECT_EQ(TextColumn(gid, "gsvrpath"), "");
  }
  EXPECT_EQ(notices->removals, (std::vector<std::pair<uint32_t, bool>>{{1, true}, {2, true}}));
}

TEST_F(delete_commands, AGameWhoseTaskCannotStopIsLeftUntouched) {
  Game(1);
  Game(2);
  SetScript(1, {Act::Hold, 4});  // updating its files: the task refuses to stop
  Add(1);
  Config("disk=D\ntasks=2\n");
  manager->StepQueues();
  ASSERT_TRUE(WaitState(1, 4));
  const int status = Column(1, "status");
  Answer({PromptAnswer::Yes, PromptAnswer::Yes});
  commands->OnDeleteGames();
  JoinThreads();
  EXPECT_EQ(acks, 1);
  EXPECT_EQ(Column(1, "status"), status);
  EXPECT_EQ(Column(1, "cleardir"), 0);
  EXPECT_EQ(TextColumn(1, "gsvrpath"), Path(1));
  EXPECT_TRUE(fs::exists(Folder(1)));
  EXPECT_EQ(manager->RunningGameIds(), Ids({1}));
  EXPECT_EQ(notices->removals, (std::vector<std::pair<uint32_t, bool>>{{2, true}}));
  EXPECT_EQ(Column(2, "status"), 0);
  EXPECT_FALSE(fs::exists(Folder(2)));
}

// UM_DELETE_GAMES with nothing left to delete (no selected row, or no task that could stop) only
// finishes: the worker is acknowledged, nothing is reset, nobody is told.
TEST_F(delete_commands, ADeletionWithNothingToReleaseOnlyAcknowledges) {
  Game(1);
  SetScript(1, {Act::Hold, 4});
  Add(1);
  Config("disk=D\ntasks=2\n");
  manager->StepQueues();
  ASSERT_TRUE(WaitState(1, 4));
  const int status = Column(1, "status");
  for (bool selected : {false, true}) {
    SCOPED_TRACE(selected);
    acks = 0;
    std::vector<DownloadedRow> shown = rows;
    if (!selected) rows.clear();
    commands->CarryOutDeletion();
    rows = shown;
    EXPECT_EQ(acks, 1);
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(Column(1, "status"), status);
    EXPECT_EQ(Column(1, "cleardir"), 0);
    EXPECT_TRUE(notices->removals.empty());
    EXPECT_EQ(engine.CallCount(fakes::EngineOp::RemoveFolder), 0u);
  }
}

// The games a previous run left in status 7: those with cleardir lose their folder, the others
// keep it; a stored path that is a disk itself or climbs out of it is refused and logged and the
// disk stays whole; every game ends in status 0 without a path.
TEST_F(delete_commands, ResumedDeletionsFinishAtStartAndRefuseADiskOrAClimbOut) {
  Game(40);
  Game(41);
  for (uint32_t gid : {40u, 41u, 42u, 43u}) {
    if (gid > 41) AddGame(gid, "g", 1, 1, "");
    db.Execute("UPDATE tGameList SET status=7,cleardir=" + std::string(gid == 41 ? "0" : "1") +
               " WHERE gid=" + std::to_string(gid));
  }
  db.Execute("UPDATE tGameList SET gsvrpath='D:\\' WHERE gid=42");
  db.Execute("UPDATE tGameList SET gsvrpath='D:\\x\\..\\..' WHERE gid=43");
  LogCapture log;
  commands->ResumeDeletions({40, 41, 42, 43},
                            {{40, Utf8ToWide(Path(40))}, {42, u"D:\\"}, {43, u"D:\\x\\..\\.."}});
  ASSERT_EQ(threads.size(), 1u);
  JoinThreads();
  EXPECT_FALSE(fs::exists(Folder(40)));
  EXPECT_TRUE(fs::exists(Folder(41) + "/data/a.pak"));
  EXPECT_EQ(platform_test::readFile(dir.file("d/keep")), "the disk's own file");
  for (uint32_t gid : {40u, 41u, 42u, 43u}) {
    SCOPED_TRACE(gid);
    EXPECT_EQ(Column(gid, "status"), 0);
    EXPECT_EQ(Column(gid, "cleardir"), 0);
    EXPECT_EQ(TextColumn(gid, "gsvrpath"), "");
  }
  EXPECT_NE(log.text().find("error delete game folder refused: D:\\: a game disk itself"), std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("error delete game folder refused: D:\\x\\..\\..:"), std::string::npos) << log.text();
  EXPECT_EQ(reloads, 1);

  // Nothing with cleardir: the games are reset at once, no thread.
  db.Execute("UPDATE tGameList SET status=7,gsvrpath='D:\\mydepot\\41\\' WHERE gid=41");
  commands->ResumeDeletions({41}, {});
  EXPECT_TRUE(threads.empty());
  EXPECT_EQ(Column(41, "status"), 0);
  EXPECT_EQ(TextColumn(41, "gsvrpath"), "");
  EXPECT_TRUE(fs::exists(Folder(41)));
}

// The thread itself: with the quit event set (the program ends) the games keep status 7 and
// cleardir for the next start; otherwise they are reset, the tip is closed and, when asked, the
// gids go to the pending remote removals.
TEST_F(delete_commands, TheFolderThreadLeavesAnEndedRunToTheNextStart) {
  for (bool quit : {true, false}) {
    SCOPED_TRACE(quit);
    const uint32_t gid = quit ? 50 : 51;
    Game(gid, !quit);  // no folder job left running past the test
    db.Execute("UPDATE tGameList SET status=7,cleardir=1 WHERE gid=" + std::to_string(gid));
    kestrix::FolderDeletionLink link = commands->Link();
    link.quit = std::make_shared<platform::Event>(platform::EventReset::Manual, quit);
    int tipCloses = 0;
    link.closeTip = [&] { ++tipCloses; };
    kestrix::FolderDeletionThread({true, true, {{gid, Utf8ToWide(Path(gid))}}}, link, services);
    EXPECT_EQ(Column(gid, "status"), quit ? 7 : 0);
    EXPECT_EQ(Column(gid, "cleardir"), quit ? 1 : 0);
    EXPECT_EQ(tipCloses, quit ? 0 : 1);
    EXPECT_EQ(remote.count(gid), quit ? 0u : 1u);
  }
}

}  // namespace
