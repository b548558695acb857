// The page with its own folder commands, end to end from its menu: the delete questions through
// the prompter, the worker turning the request into UM_DELETE_GAMES handled while the tip runs,
// the folder thread kept by the page; the move between two mapped disks; the disk-letter change;
// the deletions an earlier run left resumed by the first load. The real P2pManager runs over the
// scripted engine, with a real kestrix.dat and game disks D and E in temporary folders.
#include <filesystem>

#include <QMenu>

#include "kestrix/download/manager/tests/manager_fixture.h"
#include "kestrix/ui/dialogs/del_game_tip.h"
#include "kestrix/ui/gamefolders/tests/recording_notices.h"
#include "kestrix/ui/gamefolderui/tests/choosing_prompter.h"
#include "kestrix/ui/kit/game_status_index.h"
#include "kestrix/ui/pages/downloaded/tests/page_fixture.h"

namespace downloaded_test {
namespace {

namespace fs = std::filesystem;

template <typename Pred>
bool Within(Pred pred, int ms = 10000) {
  return QTest::qWaitFor(pred, ms);
}

QAction* MenuAction(const QMenu& menu, int command) {
  for (QAction* a : menu.actions()) {
    if (a->menu())
      if (QAction* inner = MenuAction(*a->menu(), command)) return inner;
    if (a->data().isValid() && a->data().toInt() == command) return a;
  }
  return nullptr;
}

class downloaded_page_folder_commands : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    Config("disk=DE$\n");
    fs::create_directories(dir.file("d/mydepot"));
    platform_test::writeFile(dir.file("d/keep"), "the disk's own file");
    auto owned = std::make_unique<ChoosingPrompter>();
    prompter = owned.get();
    previous = SetPrompter(std::move(owned));
  }
  void TearDown() override {
    page.reset();
    SetPrompter(std::move(previous));
    ManagerTest::TearDown();
  }
  // The page as the program builds it, with the fixture's objects in place of the process's.
  void Make(bool threads) {
    DownloadedDeps d;
    d.db = &db;
    d.clicks = clicks;
    d.tasks = tasks;
    d.shell = shell;
    d.notifyInsertGames = [](const std::set<uint32_t>&) { return 0; };
    d.drives = [this] { return drives; };
    d.stopServers = [] {};
    d.timing.reloadMs = 3600 * 1000;  // reloads only when asked
    d.timing.repostMs = 50;
    d.timing.deleteAckMs = 500;
    d.timing.stopWaitMs = 2000;
    d.folders.manager = manager.get();
    d.folders.notices = notices;
    d.folders.folders = {20, 5};
    d.folders.engineSettleMs = 0;
    d.startThreads = threads;
    page = std::make_unique<CDownOkGameDlg>(d);
    page->resize(900, 500);
  }
  std::string Path(uint32_t gid, char disk = 'D') const {
    return std::string(1, disk) + ":\\mydepot\\" + std::to_string(gid) + "\\";
  }
  std::string Folder(uint32_t gid, const char* disk = "d") const {
    return dir.file(std::string(disk) + "/mydepot/" + std::to_string(gid));
  }
  // A downloaded game on disk D with its folder.
  void Game(uint32_t gid, uint32_t status = 1, int cleardir = 0) {
    fs::create_directories(Folder(gid) + "/data");
    platform_test::writeFile(Folder(gid) + "/data/a.pak", "pak");
    AddGame(gid, "g" + std::to_string(gid), 1, 1, Path(gid));
    db.Execute(fmt::format("UPDATE tGameList SET status={},cleardir={} WHERE gid={}", status, cleardir, gid));
  }
  void HandOver() {
    page->Shared()->PutLoaded(LoadLocalGames(db, *clicks, !page->Shared()->firstLoadDone.load()));
    UmEvent e(UM_LIST_DATA_READY, 0, 0);
    QCoreApplication::sendEvent(page.get(), &e);
  }
  void Select(const std::vector<uint32_t>& gids) {
    page->List()->clearSelection();
    for (uint32_t gid : gids)
      for (size_t i = 0; i < page->ShownRows().size(); ++i)
        if (RowGid(*page->ShownRows()[i]) == int32_t(gid))
          page->List()->selectionModel()->select(page->List()->model()->index(int(i), 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Chooses `command` in the menu of the first selected row, as a right click does.
  void FromMenu(int command) {
    DownloadedMenu built = page->BuildContextMenu(page->SelectedRows().front());
    ASSERT_TRUE(built.menu);
    QAction* action = MenuAction(*built.menu, command);
    ASSERT_NE(action, nullptr) << command;
    ASSERT_TRUE(action->isEnabled()) << command;
    page->OnCommand(action->data().toInt());
  }

  ChoosingPrompter* prompter = nullptr;
  std::unique_ptr<IPrompter> previous;
  std::shared_ptr<RecordingNotices> notices = std::make_shared<RecordingNotices>();
  std::shared_ptr<RecordingClicks> clicks = std::make_shared<RecordingClicks>();
  std::shared_ptr<RecordingTasks> tasks = std::make_shared<RecordingTasks>();
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  std::unique_ptr<CDownOkGameDlg> page;
};

TEST_F(downloaded_page_folder_commands, DeleteFromTheMenuGoesThroughTheWorkerAndThePagesFolderThread) {
  struct Case {
    const char* name;
    std::vector<PromptAnswer> answers;
    bool deleted, folders;
  };
  const Case cases[] = {
      {"No", {PromptAnswer::No}, false, false},
      {"Yes, No", {PromptAnswer::Yes, PromptAnswer::No}, true, false},
      {"Yes, Yes", {PromptAnswer::Yes, PromptAnswer::Yes}, true, true},
  };
  uint32_t base = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base += 10;
    Game(base + 1);
    Game(base + 2);
    Game(base + 3);  // not selected
    prompter->answers.assign(c.answers.begin(), c.answers.end());
    prompter->prompts.clear();
    notices->removals.clear();
    Make(true);
    ASSERT_TRUE(Within([&] { return page->ShownRows().size() == 3; }));
    // The worker waits for its next request (past the resets that follow its first load).
    ASSERT_TRUE(Within([&] { return page->Shared()->reload->waitingThreads() == 1; }));
    Select({base + 1, base + 2});

    FromMenu(kCmdDeleteGames);  // returns once the tip's modal run ended

    EXPECT_EQ(prompter->prompts.size(), c.deleted ? 2u : 1u);
    EXPECT_FALSE(page->Tip()->isVisible());
    if (c.folders) {
      ASSERT_TRUE(Within([&] { return Column(base + 1, "status") == 0 && Column(base + 2, "status") == 0; }));
      ASSERT_TRUE(Within([&] { return page->Shared()->CloseEndedFolderThreads() == 1; }))
          << "the folder thread is the page's";
    }
    for (uint32_t gid : {base + 1, base + 2}) {
      SCOPED_TRACE(gid);
      EXPECT_EQ(Column(gid, "status"), c.deleted ? 0 : 1);
      EXPECT_EQ(TextColumn(gid, "gsvrpath"), c.folders ? "" : Path(gid));
      EXPECT_EQ(fs::exists(Folder(gid)), !c.folders);
    }
    EXPECT_EQ(Column(base + 3, "status"), 1);
    EXPECT_TRUE(fs::exists(Folder(base + 3)));
    EXPECT_TRUE(fs::exists(dir.file("d/keep")));
    const auto removed = std::vector<std::pair<uint32_t, bool>>{{base + 1, c.folders}, {base + 2, c.folders}};
    EXPECT_EQ(notices->removals, c.deleted ? removed : decltype(removed){});
    // The page reloads after a deletion: only the game left unselected is listed.
    if (c.deleted) {
      EXPECT_TRUE(Within([&] { return page->ShownRows().size() == 1; }));
    }
    EXPECT_FALSE(page->Shared()->deleteRequest->isSet());
    page.reset();
    db.Execute(fmt::format("UPDATE tGameList SET status=0 WHERE gid BETWEEN {} AND {}", base + 1, base + 3));
  }
}

TEST_F(downloaded_page_folder_commands, MoveFromTheMenuTakesTheFolderToTheOtherMappedDisk) {
  Game(8006);
  fakes::FakeFolder folder;
  folder.folderId = fakes::GameFolderId(8006);
  engine.AddFolder(folder);
  engine.OnCall(fakes::EngineOp::ImportFolder, [this, folder](const fakes::EngineCall&) {
    engine.AddFolder(folder);
    return 0;
  });
  Make(false);
  HandOver();
  Select({8006});
  prompter->answers = {PromptAnswer::Yes};
  FromMenu(kCmdMoveBase + 'E');
  ASSERT_EQ(prompter->prompts.size(), 1u) << "the question only, no error";
  EXPECT_EQ(platform_test::readFile(Folder(8006, "e") + "/data/a.pak"), "pak");
  EXPECT_FALSE(fs::exists(Folder(8006)));
  EXPECT_EQ(TextColumn(8006, "gsvrpath"), Path(8006, 'E'));
  EXPECT_EQ(notices->paths, (std::vector<std::pair<uint32_t, std::string>>{{8006, Path(8006, 'E')}}));
  EXPECT_EQ(engine.CallCount(fakes::EngineOp::StopFolder), 1u);
  EXPECT_EQ(engine.CallCount(fakes::EngineOp::RestartFolder), 1u);
  EXPECT_TRUE(page->Shared()->reload->isSet());
  HandOver();
  EXPECT_EQ(WideToUtf8(page->ShownRows().at(0)->path), Path(8006, 'E'));
}

TEST_F(downloaded_page_folder_commands, TheDiskLetterChangeRewritesTheSelectedGamesNotBeingDeleted) {
  Game(1);
  Game(2);
  Game(3);
  Make(false);
  HandOver();
  page->SetRowStatusText(int(page->ShownRows().size()) - 1, GetGameStatusText(7));  // one row being deleted
  const uint32_t deleting = uint32_t(RowGid(*page->ShownRows().back()));
  Select({1, 2, 3});
  prompter->diskItem = 1;  // "E"
  page->OnCommand(kCmdChangeDisk);
  for (uint32_t gid : {1u, 2u, 3u}) {
    SCOPED_TRACE(gid);
    EXPECT_EQ(TextColumn(gid, "gsvrpath"), Path(gid, gid == deleting ? 'D' : 'E'));
  }
}

TEST_F(downloaded_page_folder_commands, TheFirstLoadFinishesTheDeletionsAnEarlierRunLeft) {
  Game(40, 7, 1);  // its folder was to go
  Game(41, 7, 0);  // its folder stays
  Game(42);
  Make(false);
  HandOver();
  EXPECT_EQ(page->ShownRows().size(), 3u) << "the first load lists the games being deleted";
  ASSERT_TRUE(Within([&] { return Column(40, "status") == 0 && Column(41, "status") == 0; }));
  ASSERT_TRUE(Within([&] { return page->Shared()->CloseEndedFolderThreads() == 1; }));
  EXPECT_FALSE(fs::exists(Folder(40)));
  EXPECT_TRUE(fs::exists(Folder(41) + "/data/a.pak"));
  for (uint32_t gid : {40u, 41u}) {
    SCOPED_TRACE(gid);
    EXPECT_EQ(Column(gid, "cleardir"), 0);
    EXPECT_EQ(TextColumn(gid, "gsvrpath"), "");
  }
  EXPECT_EQ(Column(42, "status"), 1);
  EXPECT_TRUE(page->Shared()->reload->isSet());
  // A later load resumes nothing again.
  db.Execute("UPDATE tGameList SET status=7,cleardir=1,gsvrpath='D:\\mydepot\\42\\' WHERE gid=42");
  HandOver();
  EXPECT_EQ(page->Shared()->FolderThreadCount(), 0u);
  EXPECT_TRUE(fs::exists(Folder(42)));
}

}  // namespace
}  // namespace downloaded_test
