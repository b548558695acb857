// The move of a game to another disk with the real engine-folder helpers over the scripted
// engine and a real kestrix.dat: its checks, the order of engine stop, move, database, notice,
// import and restart, and what a cancel or a failure leaves.
#include <filesystem>

#include "kestrix/common/tests/log_capture.h"
#include "kestrix/download/disk/game_disks.h"
#include "kestrix/download/thread/tests/task_fixture.h"
#include "kestrix/ui/gamefolders/game_move.h"
#include "kestrix/ui/gamefolders/tests/other_file_system.h"
#include "kestrix/ui/gamefolders/tests/recording_notices.h"
#include "platform/win_error.h"

namespace {

namespace fs = std::filesystem;
using kestrix::DownloadedRow;
using kestrix::MovePlan;
using kestrix::MoveRefusal;

// Run plans the move of game 8006 to E and carries it out through the mover it is given,
// collecting error texts in errors; Mover supplies the real MoveGameFolder. The tests then read
// the engine's recorded calls, the database row and the notices to see what the move did.
class move_command : public TaskTest {
 protected:
  void SetUp() override {
    // The base fixture goes first: the database and the engine used below come from it.
    TaskTest::SetUp();
    fs::create_directories(dir.file("d/mydepot/8006/data"));
    platform_test::writeFile(dir.file("d/mydepot/8006/data/a.pak"), std::string(3 << 20, 'p'));
    platform_test::writeFile(dir.file("d/mydepot/8006/game.exe"), "exe");
    AddGame(8006, "game", 1, 1, "D:\\mydepot\\8006\\");
    fs::create_directories(dir.file("e"));
    drives.set('E', dir.file("e"));  // a second disk on the same file system (OtherDisk: another)
    services.db = &db;
    services.notices = notices;
    // Hands out a copy of the map as it stands at the call, so a letter set later by a test still
    // counts.
    services.drives = [this] { return drives; };
    services.engineSettleMs = 0;
    fakes::FakeFolder folder;
    // The folder is registered from the start, so stop and restart have something to act on.
    folder.folderId = fakes::GameFolderId(8006);
    engine.AddFolder(folder);
    // The import registers the folder again, so the restart finds it.
    engine.OnCall(fakes::EngineOp::ImportFolder, [this, folder](const fakes::EngineCall&) {
      engine.AddFolder(folder);
      return 0;
    });
  }
  bool OtherDisk() {
    if (other.path().empty()) return false;
    drives.set('E', other.path());
    return true;
  }
  // The engine calls on folders, in order.
  std::vector<std::string> FolderCalls() {
    // Other engine calls are left out, so the tests fix the order of these four and nothing else.
    std::vector<std::string> out;
    for (const std::string& c : engine.Calls())
      if (c.rfind("StopFolder", 0) == 0 || c.rfind("RestartFolder", 0) == 0 || c.rfind("ImportFolder", 0) == 0 ||
          c.rfind("RemoveFolder", 0) == 0)
        out.push_back(c);
    return out;
  }
  kestrix::MoveOutcome Run(const kestrix::FolderMover& mover) {
    MovePlan plan;
    // EXPECT does not end the test: a refused plan is reported and the run still goes on.
    EXPECT_EQ(kestrix::PlanMove({{8006, u"game", u"D:\\mydepot\\8006\\", false}}, u'E', plan), MoveRefusal::Ok);
    return kestrix::RunGameMove(plan, services, mover, [this](const std::string& e) { errors.push_back(e); });
  }
  kestrix::FolderMover Mover(kestrix::FolderMoveOptions options = {}) {
    // options is captured by value, but the cancel pointer in it still leads to the caller's flag,
    // which must outlive the mover.
    return [this, options](const MovePlan& plan) {
      // Noted just before the files move, to show what the engine had been told by then.
      callsBeforeMove = FolderCalls();
      return kestrix::MoveGameFolder(plan.from, kestrix::MoveTarget(plan), drives, options);
    };
  }

  OtherFileSystemFolder other{dir.path()};
  // Shared with services, so the test can read the records after the move.
  std::shared_ptr<RecordingNotices> notices = std::make_shared<RecordingNotices>();
  kestrix::GameFolderServices services;
  std::vector<std::string> errors;
  std::vector<std::string> callsBeforeMove;
};

TEST_F(move_command, AcrossFileSystemsStopsMovesStoresAnnouncesImportsAndRestarts) {
  if (!OtherDisk()) GTEST_SKIP() << "no second file system";
  const kestrix::MoveOutcome outcome = Run(Mover());
  EXPECT_EQ(outcome.end, kestrix::MoveEnd::Moved);
  EXPECT_TRUE(outcome.reload);
  // errors.front() is evaluated only when the expectation fails, that is, when errors is not
  // empty.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(TextColumn(8006, "gsvrpath"), "E:\\mydepot\\8006\\");
  EXPECT_EQ(platform_test::readFile(other.path() + "/mydepot/8006/game.exe"), "exe");
  EXPECT_EQ(fs::file_size(other.path() + "/mydepot/8006/data/a.pak"), uint64_t(3 << 20));
  EXPECT_FALSE(fs::exists(dir.file("d/mydepot/8006")));
  // Only the stop comes before the files move; removal, import and restart follow it.
  EXPECT_EQ(callsBeforeMove, std::vector<std::string>({"StopFolder 8006"}));
  EXPECT_EQ(FolderCalls(), std::vector<std::string>({"StopFolder 8006", "RemoveFolder 8006", "ImportFolder 8006",
                                                     "RestartFolder 8006"}));
  for (const fakes::EngineCall& c : engine.CallRecords())
    if (c.op == fakes::EngineOp::ImportFolder) {
      // The engine is given the folder's path on this machine with a closing slash, while the
      // database and the notice hold the drive-letter form.
      EXPECT_EQ(WideToUtf8(c.path), other.path() + "/mydepot/8006/");
    }
  EXPECT_EQ(notices->paths, (std::vector<std::pair<uint32_t, std::string>>{{8006, "E:\\mydepot\\8006\\"}}));
}

// A cancel in the middle of the copy, and a move refused (the target exists): the game stays
// where it was, whole, and its engine folder runs again there; the database, the game service
// and the engine's import hear nothing.
TEST_F(move_command, ACancelledOrFailedMoveChangesNothingButTheStop) {
  if (!OtherDisk()) GTEST_SKIP() << "no second file system";
  // The flag stays true after the first case; the second is not affected, as its Mover() takes
  // default options.
  std::atomic<bool> cancel{false};
  kestrix::FolderMoveOptions options;
  options.chunkBytes = 1 << 20;
  options.cancel = &cancel;
  options.progress = [&](const kestrix::FolderMoveProgress& p) {
    if (p.bytesDone > 0) cancel = true;
  };
  fs::create_directories(other.path() + "/other");
  struct Case {
    const char* name;
    kestrix::FolderMover mover;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"cancel", Mover(options), {}},
      {"target exists",
       [&](const MovePlan& plan) {
         // The target is made only when the mover runs: made before the loop, it would also turn
         // the cancel case into a refusal.
         fs::create_directories(other.path() + "/mydepot/8006/mine");
         return Mover()(plan);
       },
       {"移动文件失败(183)：目标目录已存在"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    // The engine's record runs on through both cases, so each looks only at what it added: the
    // first starts at 0, the second at 2.
    const size_t callsBefore = FolderCalls().size();
    const kestrix::MoveOutcome outcome = Run(c.mover);
    EXPECT_EQ(outcome.end, kestrix::MoveEnd::NotMoved);
    EXPECT_FALSE(outcome.reload);
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(TextColumn(8006, "gsvrpath"), "D:\\mydepot\\8006\\");
    EXPECT_EQ(fs::file_size(dir.file("d/mydepot/8006/data/a.pak")), uint64_t(3 << 20));
    EXPECT_EQ(platform_test::readFile(dir.file("d/mydepot/8006/game.exe")), "exe");
    EXPECT_TRUE(notices->paths.empty());
    const std::vector<std::string> calls = FolderCalls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + long(callsBefore), calls.end()),
              std::vector<std::string>({"StopFolder 8006", "RestartFolder 8006"}));
  }
  // Both cases have run by now, so this holds for the cancelled copy and for the refused one.
  EXPECT_FALSE(fs::exists(other.path() + "/mydepot/8006/data")) << "no partial copy";
  EXPECT_TRUE(fs::exists(other.path() + "/mydepot/8006/mine")) << "an existing target is left alone";
}

TEST_F(move_command, AnEngineThatCannotStopTheFolderEndsTheMoveBeforeAnyFileMoves) {
  engine.SetResult(fakes::EngineOp::StopFolder, 5);
  bool moved = false;
  const kestrix::MoveOutcome outcome = Run([&](const MovePlan&) {
    moved = true;
    return kestrix::FolderMoveResult{};
  });
  EXPECT_EQ(outcome.end, kestrix::MoveEnd::EngineNotStopped);
  EXPECT_FALSE(moved);
  // ASSERT, because errors[0] is read next.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("停止folder失败(5)"), std::string::npos) << errors[0];
  EXPECT_EQ(TextColumn(8006, "gsvrpath"), "D:\\mydepot\\8006\\");
}

// A target letter that [drives] maps to no folder (none, or a folder that is missing) is refused
// with its reason before anything is touched: the engine folder keeps running.
TEST_F(move_command, ATargetWithoutAFolderIsRefusedBeforeTheEngineFolderStops) {
  // G is mapped to a folder that does not exist; F is not mapped at all.
  drives.set('G', dir.file("missing"));
  for (char16_t letter : {u'F', u'G'}) {
    errors.clear();
    MovePlan plan;
    // PlanMove is not given the drive map, so it accepts both letters; the refusal comes from
    // RunGameMove.
    ASSERT_EQ(kestrix::PlanMove({{8006, u"game", u"D:\\mydepot\\8006\\", false}}, letter, plan), MoveRefusal::Ok);
    bool moved = false;
    const kestrix::MoveOutcome outcome = kestrix::RunGameMove(
        plan, services,
        [&](const MovePlan&) {
          moved = true;
          return kestrix::FolderMoveResult{};
        },
        [this](const std::string& e) { errors.push_back(e); });
    EXPECT_EQ(outcome.end, kestrix::MoveEnd::NotMoved);
    EXPECT_FALSE(moved);
    EXPECT_EQ(errors, std::vector<std::string>{UnmappedDiskText(letter)});
    EXPECT_NE(errors[0].find(std::string(1, char(letter)) + "盘没有对应本机的目录"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("[drives]"), std::string::npos);
  }
  // Checked after both letters: not even a StopFolder was sent.
  EXPECT_TRUE(FolderCalls().empty());
  EXPECT_EQ(TextColumn(8006, "gsvrpath"), "D:\\mydepot\\8006\\");
  EXPECT_TRUE(fs::exists(dir.file("d/mydepot/8006/game.exe")));
}

TEST_F(move_command, PlanChecksTheSelectionAndTheLetter) {
  const DownloadedRow game{8006, u"game", u"D:\\mydepot\\8006\\", false};
  DownloadedRow deleting = game;
  deleting.deleting = true;
  // Letters are compared without regard to case: a move from d: to D counts as the same letter.
  DownloadedRow lower = game;
  lower.path = u"d:\\mydepot\\8006\\";
  struct Case {
    std::vector<DownloadedRow> rows;
    char16_t letter;
    MoveRefusal refusal;
    std::u16string text;
  };
  // An empty text means that there is nothing to show, as with no row at all. The same game given
  // twice still counts as two rows.
  const Case cases[] = {
      {{}, u'E', MoveRefusal::NoRow, u""},
      {{game, game}, u'E', MoveRefusal::NotOne, u"只能移动一个游戏"},
      {{deleting}, u'E', MoveRefusal::Deleting, u"移动游戏，游戏正在被删除"},
      {{game}, u'D', MoveRefusal::SameLetter, u"不能移动到相同盘符"},
      {{lower}, u'D', MoveRefusal::SameLetter, u"不能移动到相同盘符"},
      {{game}, u'E', MoveRefusal::Ok, u""},
  };
  for (const Case& c : cases) {
    MovePlan plan;
    EXPECT_EQ(kestrix::PlanMove(c.rows, c.letter, plan), c.refusal) << int(c.refusal);
    EXPECT_EQ(kestrix::MoveRefusalText(c.refusal), c.text);
  }
  MovePlan plan;
  ASSERT_EQ(kestrix::PlanMove({game}, u'F', plan), MoveRefusal::Ok);
  // Only the letter changes; the rest of the path, closing backslash included, is kept.
  EXPECT_EQ(plan.to, u"F:\\mydepot\\8006\\");
  EXPECT_EQ(kestrix::MoveQuestion(plan), u"本地文件\"D:\\mydepot\\8006\\\"\r\n移动到：\"F:\\mydepot\\8006\\\"");
  // MoveTarget drops the closing backslash for the file move; StoredMoveTarget keeps it, which is
  // the form the tests above find in gsvrpath.
  EXPECT_EQ(kestrix::MoveTarget(plan), u"F:\\mydepot\\8006");
  EXPECT_EQ(kestrix::StoredMoveTarget(plan), u"F:\\mydepot\\8006\\");
}

}  // namespace
