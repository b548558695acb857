// The move and disk-letter commands on the UI thread: the command ids, the boxes through the
// prompter, the progress dialog's cancel reaching the worker, and the disk-letter dialog's
// choice reaching the database.
#include <atomic>
#include <filesystem>

#include <QApplication>
#include <QCoreApplication>
#include <QProgressDialog>
#include <QTimer>

#include "kestrix/download/disk/game_disks.h"
#include "kestrix/download/thread/tests/task_fixture.h"
#include "kestrix/ui/gamefolders/tests/recording_notices.h"
#include "kestrix/ui/gamefolderui/downloaded_commands.h"
#include "kestrix/ui/gamefolderui/move_progress_dialog.h"
#include "kestrix/ui/gamefolderui/tests/choosing_prompter.h"
#include "kestrix/ui/shell/prompter.h"
#include "platform/win_error.h"

namespace {

namespace fs = std::filesystem;

// Fixture with the disks D and E mapped to two folders of one temporary directory. Games 8006 and
// 8007 both have a stored path on D, but only 8006 gets a file on disk and a folder in the fake
// engine. The hooks read rows and count reloads at the time of the call, so a test changes the
// selection by editing rows.
class move_and_disk_commands : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    // [drives] names D and E only, which leaves F as a letter without a folder.
    writeConfig("[config]\ndisk=DE$\n[drives]\nD=" + dir.file("d") + "\nE=" + dir.file("e") + "\n");
    auto owned = std::make_unique<ChoosingPrompter>();
    prompter = owned.get();
    // The prompter is handed over here, so the raw pointer is a borrowed one, good until TearDown
    // puts the previous prompter back.
    previous = SetPrompter(std::move(owned));
    fs::create_directories(dir.file("d/mydepot/8006"));
    platform_test::writeFile(dir.file("d/mydepot/8006/game.exe"), "exe");
    AddGame(8006, "game", 1, 1, "D:\\mydepot\\8006\\");
    AddGame(8007, "other", 1, 1, "D:\\Games\\Other\\");
    fakes::FakeFolder folder;
    folder.folderId = fakes::GameFolderId(8006);
    engine.AddFolder(folder);
    // An import puts the folder back into the fake engine and answers 0. The folder is captured by
    // value because the local is gone by the time a test triggers the call.
    engine.OnCall(fakes::EngineOp::ImportFolder, [this, folder](const fakes::EngineCall&) {
      engine.AddFolder(folder);
      return 0;
    });
    kestrix::GameFolderServices services;
    services.db = &db;
    services.notices = notices;
    services.drives = [this] { return drives; };
    services.engineSettleMs = 0;
    kestrix::DownloadedPageHooks hooks;
    hooks.selectedRows = [this] { return rows; };
    hooks.reload = [this] { ++reloads; };
    commands = std::make_unique<kestrix::DownloadedCommands>(hooks, services);
  }
  void TearDown() override {
    // Goes first, since its hooks capture this fixture and its services point at db, which the
    // base class tears down.
    commands.reset();
    SetPrompter(std::move(previous));
    TaskTest::TearDown();
  }

  ChoosingPrompter* prompter = nullptr;
  std::unique_ptr<IPrompter> previous;
  std::shared_ptr<RecordingNotices> notices = std::make_shared<RecordingNotices>();
  std::vector<kestrix::DownloadedRow> rows{{8006, u"game", u"D:\\mydepot\\8006\\", false}};
  int reloads = 0;
  std::unique_ptr<kestrix::DownloadedCommands> commands;
};

TEST_F(move_and_disk_commands, MoveCommandsAskThenMoveAndReload) {
  // A command id is 1031 plus the letter's character code: 'A' (65) gives 1096 and 'Z' (90) gives
  // 1121. 1095 and 1122 lie just outside that range and must be left to other handlers.
  EXPECT_FALSE(commands->MoveGame(1095));
  EXPECT_FALSE(commands->MoveGame(1122));
  // Same letter: a warning and nothing else.
  EXPECT_TRUE(commands->MoveGame(1031 + 'D'));
  ASSERT_EQ(prompter->prompts.size(), 1u);
  EXPECT_EQ(prompter->prompts[0].caption, "移动游戏");
  EXPECT_EQ(prompter->prompts[0].text, "不能移动到相同盘符");
  EXPECT_EQ(prompter->prompts[0].icon, PromptIcon::Warning);
  // No to the question: nothing moves.
  EXPECT_TRUE(commands->MoveGame(1031 + 'E'));
  // The script is empty here, so the prompter answers No by itself; the question is still
  // recorded, as the second prompt.
  ASSERT_EQ(prompter->prompts.size(), 2u);
  EXPECT_EQ(prompter->prompts[1].text, "本地文件\"D:\\mydepot\\8006\\\"\r\n移动到：\"E:\\mydepot\\8006\\\"");
  EXPECT_EQ(engine.CallCount(fakes::EngineOp::StopFolder), 0u);
  // Yes: moved (one file system here: renamed), stored, announced, restarted, reloaded.
  prompter->answers = {PromptAnswer::Yes};
  EXPECT_TRUE(commands->MoveGame(1031 + 'E'));
  // Prompts add up over the whole test: the warning, the declined question and now the accepted
  // one.
  EXPECT_EQ(prompter->prompts.size(), 3u) << "no error box";
  EXPECT_EQ(platform_test::readFile(dir.file("e/mydepot/8006/game.exe")), "exe");
  EXPECT_EQ(TextColumn(8006, "gsvrpath"), "E:\\mydepot\\8006\\");
  EXPECT_EQ(notices->paths, (std::vector<std::pair<uint32_t, std::string>>{{8006, "E:\\mydepot\\8006\\"}}));
  EXPECT_EQ(engine.CallCount(fakes::EngineOp::RestartFolder), 1u);
  EXPECT_EQ(reloads, 1);
  // An engine error is shown with the error icon.
  rows[0].path = u"E:\\mydepot\\8006\\";
  // The reload hook only counts, so the row had to be pointed at E by hand for the move back to D
  // to be a real change of letter. From here StopFolder yields 5.
  engine.SetResult(fakes::EngineOp::StopFolder, 5);
  prompter->answers = {PromptAnswer::Yes};
  EXPECT_TRUE(commands->MoveGame(1031 + 'D'));
  // The fourth prompt is the question and the fifth, at index 4, the error box carrying the
  // engine's code.
  ASSERT_EQ(prompter->prompts.size(), 5u);
  EXPECT_EQ(prompter->prompts[4].icon, PromptIcon::Error);
  EXPECT_TRUE(prompter->prompts[4].text.contains("停止folder失败(5)")) << prompter->prompts[4].text.toStdString();
}

// The submenu offers only disks with a folder; a command id for another letter (F: not in
// [drives]) still says why in the window, and the game stays downloaded where it was with its
// engine folder running.
TEST_F(move_and_disk_commands, AMoveToALetterWithoutAFolderSaysWhyAndChangesNothing) {
  prompter->answers = {PromptAnswer::Yes};
  EXPECT_TRUE(commands->MoveGame(1031 + 'F'));
  ASSERT_EQ(prompter->prompts.size(), 2u);  // the question, then the reason
  EXPECT_EQ(prompter->prompts[1].caption, "移动游戏");
  EXPECT_EQ(prompter->prompts[1].text.toStdString(), UnmappedDiskText(u'F'));
  // The refusal has to come before the engine is asked to stop the folder, or the game would stay
  // on D with its sync halted.
  EXPECT_EQ(engine.CallCount(fakes::EngineOp::StopFolder), 0u);
  EXPECT_EQ(TextColumn(8006, "gsvrpath"), "D:\\mydepot\\8006\\");
  EXPECT_EQ(platform_test::readFile(dir.file("d/mydepot/8006/game.exe")), "exe");
  EXPECT_EQ(reloads, 0);
}

TEST_F(move_and_disk_commands, TheProgressDialogsCancelReachesTheWorkerWhichEndsTheMove) {
  std::atomic<bool> sawCancel{false};
  // Set before the call because RunFolderMoveWithProgress blocks this thread; its nested event
  // loop is what lets the timer fire.
  QTimer::singleShot(50, [] {
    QProgressDialog* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (!dialog && w->objectName() == kestrix::kMoveProgressName) dialog = qobject_cast<QProgressDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "移动文件");
    // This raises wasCanceled() without the canceled signal, so the flag reaches the worker
    // through the dialog's 50 ms poll.
    dialog->cancel();
  });
  const kestrix::FolderMoveResult r = kestrix::RunFolderMoveWithProgress(nullptr, [&](const kestrix::FolderMoveOptions& o) {
    o.progress({10, 100, 0, 1});
    while (!o.cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sawCancel = true;
    return kestrix::FolderMoveResult{platform::kErrorCancelled, false, "cancelled"};
  });
  EXPECT_TRUE(sawCancel);
  EXPECT_EQ(r.code, platform::kErrorCancelled);
}

TEST_F(move_and_disk_commands, TheChosenDiskLetterIsStored) {
  rows.push_back({8007, u"other", u"D:\\Games\\Other\\", false});
  rows.push_back({8008, u"deleting", u"D:\\x\\", true});
  prompter->diskItem = -1;  // cancelled: nothing
  commands->OnChangeDisk();
  EXPECT_EQ(TextColumn(8007, "gsvrpath"), "D:\\Games\\Other\\");
  // The index counts the combo's entries from 0, so 1 picks the second disk.
  prompter->diskItem = 1;  // "E(...)"
  commands->OnChangeDisk();
  EXPECT_EQ(TextColumn(8006, "gsvrpath"), "E:\\mydepot\\8006\\");
  // Only the letter is replaced and the rest of the path is kept, also for a folder outside
  // mydepot.
  EXPECT_EQ(TextColumn(8007, "gsvrpath"), "E:\\Games\\Other\\");
}

}  // namespace
