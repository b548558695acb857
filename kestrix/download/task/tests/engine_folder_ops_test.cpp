// The engine-folder helpers over the scripted engine: their results, their message texts with and
// without a task of the game, and what they hand the engine.
#include "kestrix/download/task/engine_folder_ops.h"

#include <gtest/gtest.h>

#include "kestrix/common/tests/data_dir_fixture.h"
#include "kestrix/download/base/task_message_log.h"
#include "kestrix/download/engine/client_entry_points.h"
#include "testing/fake-engine/fake_engine.h"
#include "testing/fake-engine/fake_library.h"

using fakes::EngineOp;

namespace {

// Puts a scripted engine behind the client entry points, so the helpers run their real path from
// making an interface to releasing it while the test sets the engine's results and reads its
// calls.
class EngineFolderTest : public DataDirTest {
 protected:
  // The base fixture is set up first and torn down last, so the data directory outlasts the hooks
  // installed here.
  void SetUp() override {
    DataDirTest::SetUp();
    fakes::FakeLibrary::Use(&engine);
    kcore::SetClientEntryPoints(fakes::FakeLibrary::EntryPoints());
    // Only 8006 has a task name. This lets the tests see both message heads, "[8006:英雄]: " with a
    // name and "[8007]" without one.
    kcore::SetTaskNameLookup([](uint32_t gid) -> std::optional<std::u16string> {
      if (gid == 8006) return u"英雄";
      return std::nullopt;
    });
    // The message log is shared by the process, so lines left by earlier tests are dropped before
    // a test counts its own.
    kcore::TaskMessageLog::Instance().TakeAll();
  }
  void TearDown() override {
    kcore::SetTaskNameLookup({});
    kcore::ClearClientEntryPoints();
    fakes::FakeLibrary::Use(nullptr);
    DataDirTest::TearDown();
  }
  // Each helper made and released exactly one interface of its own.
  void ExpectOneInterface() {
    const auto calls = fakes::FakeLibrary::Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "corvane_release_interface"), 1);
  }
  fakes::FakeEngine engine;
};

}  // namespace

// Success leaves the message empty. A failure carries the engine's code both in the text and as a
// false result.
TEST_F(EngineFolderTest, StopAndRestart) {
  struct Case {
    uint32_t gid;
    bool restart;
    int result;
    bool ok;
    const char* message;
    const char* call;
  } cases[] = {
      {8006, false, 0, true, "", "StopFolder 8006"},
      {8006, true, 0, true, "", "RestartFolder 8006"},
      {8006, true, 5023, false, "[8006:英雄]:  重启folder失败(5023))", "RestartFolder 8006"},
      {8007, false, 21, false, "[8007] 停止folder失败(21))", "StopFolder 8007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // The library is installed anew for each row, so the check for one released interface counts
    // this row's calls alone.
    fakes::FakeLibrary::Use(&engine);
    engine.SetResult(c.restart ? EngineOp::RestartFolder : EngineOp::StopFolder, c.result);
    std::string message;
    EXPECT_EQ(kcore::StartStopEngineFolder(c.gid, c.restart, message), c.ok);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(engine.Calls().back(), c.call);
    ExpectOneInterface();
  }
}

TEST_F(EngineFolderTest, DeleteCollectsEachFailure) {
  // The results are used in order: 8005 succeeds, 8006 gets 5 and 8007 gets 1168. A failure does
  // not end the loop, and the call still returns true, so a caller learns of failures from the
  // message alone.
  engine.QueueResults(EngineOp::RemoveFolder, {0, 5, 1168});
  std::string message;
  EXPECT_TRUE(kcore::DeleteEngineFolders({8005, 8006, 8007}, message));
  // The failures are joined without a separator, and the success of 8005 leaves no trace in the
  // text.
  EXPECT_EQ(message, "[8006:英雄]:  删除任务(5))[8007]:  删除任务(1168))");
  EXPECT_EQ(engine.Calls(), (std::vector<std::string>{"RemoveFolder 8005", "RemoveFolder 8006", "RemoveFolder 8007"}));
  ExpectOneInterface();
}

// Import first removes the engine's folder of the same game. The engine gets a local path, in
// which the drive's folder from [drives] replaces "D:" and slashes replace backslashes.
TEST_F(EngineFolderTest, ImportTranslatesTheFolderAndNamesTheTracker) {
  writeConfig("[TRACK]\nswarmeltrack=tracker.cafe.lan\n[drives]\nD=/srv/games/d\n");
  std::string message;
  EXPECT_TRUE(kcore::ImportEngineFolder(8006, u"D:\\mydepot\\网游\\英雄\\", message));
  EXPECT_EQ(engine.Calls(), (std::vector<std::string>{"RemoveFolder 8006", "ImportFolder 8006"}));
  const fakes::EngineCall import = engine.CallRecords().back();
  EXPECT_EQ(import.path, u"/srv/games/d/mydepot/网游/英雄/");
  EXPECT_EQ(import.text, u"tracker.cafe.lan");

  engine.SetResult(EngineOp::ImportFolder, 2);
  EXPECT_FALSE(kcore::ImportEngineFolder(8006, u"D:\\x", message));
  // The message shows the path as the caller gave it, not the translated one.
  EXPECT_EQ(message, "导入任务[D:\\x]失败(2)");

  // The count is taken before two paths that fail translation: one that climbs with ".." gives
  // 123, and one on a drive without a mapping gives 3.
  const size_t calls = engine.Calls().size();
  EXPECT_FALSE(kcore::ImportEngineFolder(8006, u"D:\\..\\etc", message));
  EXPECT_EQ(message, "导入任务[D:\\..\\etc]失败(123)");
  EXPECT_FALSE(kcore::ImportEngineFolder(8006, u"Z:\\x", message));
  EXPECT_EQ(message, "导入任务[Z:\\x]失败(3)");
  EXPECT_EQ(engine.Calls().size(), calls);  // the engine was never asked
}

// Without a library no interface can be made, so each helper has to report that itself.
TEST_F(EngineFolderTest, NoInterfaceAsksForARestart) {
  fakes::FakeLibrary::Use(nullptr);
  std::string message;
  EXPECT_FALSE(kcore::StartStopEngineFolder(8006, true, message));
  EXPECT_FALSE(kcore::DeleteEngineFolders({8006, 8007}, message));
  EXPECT_EQ(message, "engine folders of 8006,8007 not deleted: no engine interface (" +
                         std::to_string(kcore::kEngineNotBound) + ")");
  // A null interface makes the helper try for one of its own, which fails here too.
  EXPECT_EQ(kcore::RemoveGameEngineFolder(nullptr, 8006), kcore::kEngineNotBound);
  const auto lines = kcore::TaskMessageLog::Instance().TakeAll();
  // Deleting two games adds one line and not two, because the missing interface is reported per
  // call.
  ASSERT_EQ(lines.size(), 2u);  // the task's own removal says nothing
  EXPECT_TRUE(lines[0].ends_with("   重启kestrix服务"));
}
