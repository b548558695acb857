// The task thread over the scripted engine, a scripted download procedure and a real local
// database: both tails, the completion's obsolete-file deletion and its semaphore, the updater
// of the program's own package, and the fence of an abandoned thread.
#include <gtest/gtest.h>

#include <filesystem>

#include "kestrix/catalogue/records/game_status.h"
#include "kestrix/common/settings.h"
#include "kestrix/common/tests/log_capture.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/download/engine/engine_folder_id.h"
#include "kestrix/download/base/clock.h"
#include "kestrix/download/thread/update_launch.h"
#include "kestrix/download/thread/tests/task_fixture.h"
#include "testing/fake-engine/update_signing.h"

using kcore::TaskImpl;
using kcore::TaskProp;
using kcore::TaskProgress;
using platform_test::readFile;
using platform_test::writeFile;

namespace {

constexpr uint32_t kDone = 0xFF000000;
constexpr uint32_t kFailed = 0xFE000000;

// The procedure's stand-in: settles the folder as the real one does, reports its result.
TaskImpl::DownloadProcedure Scripted(bool result, std::u16string path = {}) {
  // Result and path are captured by value, because the procedure is run by a task thread long
  // after Scripted has returned.
  return [result, path](TaskImpl& task, corvane_interface&) {
    // A given path is written straight into the record. Otherwise a folder is chosen just when the
    // record has none, and a failed choice fails the procedure.
    if (!path.empty())
      task.WithRecords([&](TaskProp& prop, TaskProgress&) { kcore::SetWideField(prop.downloadPath, path); });
    else if (kcore::WideField(task.GetProp().downloadPath).empty() && !task.ChooseDownloadFolder())
      return false;
    // 3 << 20 is 3145728 bytes; divided by 1048576 this is the 3.00 MB the cases look for in the
    // log.
    task.WithRecords([](TaskProp&, TaskProgress& p) { p.bytesToUpdate = 3 << 20; });
    // The error must be set here, since the thread adds no text of its own when the procedure
    // returns false.
    if (!result) task.SetError(task.MessageHead() + "  下载出错: (15)", u"");
    return result;
  };
}

}  // namespace

TEST_F(TaskTest, ThreadEndsInEitherTail) {
  struct Case {
    const char* what;
    uint32_t gid;
    bool procedure;
    bool withEngine;
    const char* config;     // appended to config.ini
    const char* signature;  // 8049: "good", "bad", "" none
    bool announcerThrows;
    uint32_t state;
    std::vector<std::string> lines;   // each must appear in TaskMessageLog
    size_t announcements;
    bool updaterRuns;
  } cases[] = {
      {"success", 8001, true, true, "", "", false, kDone,
       {"[8001:g8001]:  开始下载", "[8001:g8001]:  下载完成,更新量3.00(MB)", "[8001:g8001]: 下载完成，更新游戏信息成功"}, 1,
       false},
      {"failure", 8002, false, true, "", "", false, kFailed, {"[8002:g8002]: 下载终止"}, 0, false},
      {"no interface", 8003, true, false, "", "", false, kFailed, {"重启kestrix服务", "[8003:g8003]: 下载终止"}, 0, false},
      {"notwd", 8004, true, true, "[config]\nnotwd=1\n", "", false, kDone,
       {"[8004:g8004]: 下载完成，不需要更新游戏信息"}, 0, false},
      {"announcer throws", 8005, true, true, "", "", true, kDone, {"[8005:g8005]: 下载完成，更新游戏信息异常"}, 1, false},
      {"updater signed", 8049, true, true, "", "good", false, kDone, {"[8049:g8049]:  下载完成,更新量3.00(MB)"}, 0,
       true},
      {"updater badly signed", 8049, true, true, "", "bad", false, kDone,
       {"[8049:g8049]:  tarnelupdate未启动: the signature does not verify under the update key"}, 0, false},
      {"updater unsigned", 8049, true, true, "", "", false, kDone,
       {"[8049:g8049]:  tarnelupdate未启动: no 64-byte signature file beside it"}, 0, false},
  };
  kcore::ManualClock clock(1750000000);
  kcore::ScopedClock scoped(clock);
  kcore::SetUpdatePublicKeyForTest(fakes::UpdateTestPublicKey());
  // Each case starts again from this text, so notwd=1 from one case does not reach the next.
  const std::string base = readConfig();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeConfig(base + c.config);
    // The three updater cases share game 8049, so its row has to go before it is inserted again.
    db.Execute("DELETE FROM tGameList");
    // The game was at version 5 in an older folder; the catalogue has 7.
    AddGame(c.gid, "g" + std::to_string(c.gid), 7, 5, "");
    db.Execute("UPDATE tGameList SET gsvrpath='D:\\old\\g\\' WHERE gid=" + std::to_string(c.gid));
    const std::string folder = dir.file("d/mydepot/pkg" + std::to_string(c.gid));
    // Also removes the updater, its signature and its marker left by an earlier 8049 case; an old
    // marker would look like a launch.
    std::filesystem::remove_all(folder);
    // The game's folder is there on D: chosen for it whatever the free space of D and E (one file
    // system here, its free space moving with the tests beside this one).
    std::filesystem::create_directories(folder);
    if (c.gid == 8049) {
      std::filesystem::copy_file(FAKE_TARNELUPDATE, folder + "/tarnelupdate");
      // The copy has no right to execute, as a freshly downloaded file might not. The signed case
      // still expects it to run.
      std::filesystem::permissions(folder + "/tarnelupdate", std::filesystem::perms::owner_read);
      std::string signature = fakes::SignWithUpdateTestKey(readFile(folder + "/tarnelupdate"));
      // One bit of one byte is flipped, so the length stays right and the signature fails in the
      // verification, not in the size check that the unsigned case meets.
      if (std::string(c.signature) == "bad") signature[5] ^= 1;
      // An empty signature text writes no file at all; "good" and "bad" both write one.
      if (*c.signature) writeFile(folder + "/tarnelupdate.sig", signature);
    }
    // Without an engine the interface cannot be created, which leads to the failure tail before
    // the procedure is called.
    fakes::FakeLibrary::Use(c.withEngine ? &engine : nullptr);
    announcer->announced.clear();
    announcer->fail = c.announcerThrows;
    posts->posts.clear();
    TaskImpl::SetDownloadProcedure(Scripted(c.procedure));

    auto task = MakeTask(c.gid, u"pkg" + Utf8ToWide(std::to_string(c.gid)));
    // Init filled the path from the row's old folder. Emptying it makes the scripted procedure
    // choose a folder, which is how the new path gets into the database.
    task->WithRecords([](TaskProp& prop, TaskProgress&) { kcore::SetWideField(prop.downloadPath, u""); });
    task->Start();
    ASSERT_TRUE(WaitEnd(*task));
    EXPECT_EQ(task->GetState(), c.state);
    const std::string log = Joined(kcore::TaskMessageLog::Instance().TakeAll());
    for (const std::string& line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(announcer->Announced().size(), c.announcements);
    // Status 2 is posted once, at the start, and so appears in failing cases as well.
    EXPECT_EQ(posts->Count(c.gid, 2), 1u);  // the thread's start
    if (c.state == kDone) {
      // Two posts come from two writes: WaitComplete stores folder, version and time with the
      // status, then SuccessTail writes the status again.
      EXPECT_EQ(posts->Count(c.gid, 1), 2u);  // folder, version and time; then the status alone
      EXPECT_EQ(Column(c.gid, "status"), 1);
      // The row began with svrver 5 and idcver 7; completion writes the task's version, 7, into
      // svrver.
      EXPECT_EQ(Column(c.gid, "svrver"), 7);
      EXPECT_EQ(Column(c.gid, "gupdatetime"), 1750000000);
      EXPECT_EQ(TextColumn(c.gid, "gsvrpath"), "D:\\mydepot\\pkg" + std::to_string(c.gid) + "\\");
    } else {
      EXPECT_EQ(Column(c.gid, "status"), 3);  // recomputed: versions differ, a folder is set
      EXPECT_EQ(posts->Count(c.gid, 1), 0u);
    }
    if (c.withEngine) {
      const auto calls = fakes::FakeLibrary::Calls();
      EXPECT_NE(std::find(calls.begin(), calls.end(), "corvane_release_interface"), calls.end());
    }
    if (c.gid == 8049) {
      const std::string marker = folder + "/tarnelupdate.ran";
      if (c.updaterRuns) {
        // The updater is a separate process that may still be starting when the task is done, so
        // its marker is polled for.
        ASSERT_TRUE(Poll([&] { return std::filesystem::exists(marker); }));
        EXPECT_EQ(readFile(marker), folder + "/tarnelupdate\n");
      } else {
        EXPECT_FALSE(std::filesystem::exists(marker));
      }
    }
  }
  // Gives up the test key, which is a process-wide setting.
  kcore::SetUpdatePublicKeyForTest(std::nullopt);
}

TEST_F(TaskTest, ObsoleteFilesOnlyBelowTheFirstFolderLevel) {
  struct Case {
    std::u16string path;
    size_t deletions;
  } cases[] = {
      {u"D:\\game\\", 0},
      {u"D:\\mydepot\\game\\", 1},
      {u"D:\\mydepot\\..\\game\\", 0},  // leads back to a first-level folder
      {u"Q:\\mydepot\\game\\", 0},      // a drive without a folder
  };
  AddGame(8010, "g", 1, 0, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined({WideToUtf8(c.path)}));
    // The engine counts over the whole test, so each case compares with the count before its own
    // run.
    const size_t before = engine.CallCount(fakes::EngineOp::DeleteObsoleteFiles);
    TaskImpl::SetDownloadProcedure(Scripted(true, c.path));
    auto task = MakeTask(8010);
    task->Start();
    ASSERT_TRUE(WaitEnd(*task));
    // A skipped deletion is no failure; the task ends as done for all four paths.
    EXPECT_EQ(task->GetState(), kDone);
    EXPECT_EQ(engine.CallCount(fakes::EngineOp::DeleteObsoleteFiles) - before, c.deletions);
    // A count of 1 shows that the unit was either given back or never taken.
    EXPECT_EQ(kestrix::ObsoleteFilesSemaphore().count(), 1);
  }
}

TEST_F(TaskTest, CompletionsDeleteObsoleteFilesOneAfterTheOther) {
  AddGame(8011, "a", 1, 0, "");
  AddGame(8012, "b", 1, 0, "");
  TaskImpl::SetDownloadProcedure(Scripted(true));
  // The first task hangs inside the engine call while it holds the single semaphore unit.
  engine.BlockNext(fakes::EngineOp::DeleteObsoleteFiles);
  auto first = MakeTask(8011, u"a");
  auto second = MakeTask(8012, u"b");
  first->Start();
  // The second task may start only after the first is inside the deletion; otherwise it could win
  // the semaphore and the order would be open.
  ASSERT_TRUE(engine.WaitBlocked(fakes::EngineOp::DeleteObsoleteFiles, 10000));
  second->Start();
  // One waiting thread means that the second task has finished its download and is queued for the
  // deletion.
  ASSERT_TRUE(Poll([] { return kestrix::ObsoleteFilesSemaphore().waitingThreads() == 1; }));
  // State 5 is set before the wait for the semaphore, so a queued task already shows as finishing.
  EXPECT_EQ(second->GetState(), 5u);
  EXPECT_EQ(engine.CallCount(fakes::EngineOp::DeleteObsoleteFiles), 1u);
  engine.Unblock(fakes::EngineOp::DeleteObsoleteFiles);
  ASSERT_TRUE(WaitEnd(*first));
  ASSERT_TRUE(WaitEnd(*second));
  // Both deletions ran, and the second followed the first once its unit came back.
  EXPECT_EQ(engine.Calls(), (std::vector<std::string>{"DeleteObsoleteFiles 8011", "DeleteObsoleteFiles 8012"}));
  EXPECT_EQ(first->GetState(), kDone);
  EXPECT_EQ(second->GetState(), kDone);
  EXPECT_EQ(kestrix::ObsoleteFilesSemaphore().count(), 1);
}

TEST_F(TaskTest, ExitDuringTheSemaphoreWaitStillMarksTheGameDownloaded) {
  AddGame(8013, "g", 4, 0, "");
  auto exitEvent = std::make_shared<platform::Event>(platform::EventReset::Manual);
  kestrix::SetAppExitEvent(exitEvent);
  TaskImpl::SetDownloadProcedure(Scripted(true));
  // The test takes the one unit itself, so the task's wait cannot be won by the semaphore.
  ASSERT_TRUE(kestrix::ObsoleteFilesSemaphore().wait(0));  // another task deletes
  LogCapture capture;
  auto task = MakeTask(8013);
  task->Start();
  ASSERT_TRUE(Poll([] { return kestrix::ObsoleteFilesSemaphore().waitingThreads() == 1; }));
  exitEvent->set();
  ASSERT_TRUE(WaitEnd(*task));
  // Gives the test's unit back. The result 0 proves that the task, which never got a unit, did not
  // release one either.
  ASSERT_EQ(kestrix::ObsoleteFilesSemaphore().release(1), 0u);
  // The wait set an error on the task, yet the success tail replaces that state afterwards.
  EXPECT_EQ(task->GetState(), kDone);
  EXPECT_EQ(Column(8013, "status"), 1);
  EXPECT_EQ(engine.CallCount(fakes::EngineOp::DeleteObsoleteFiles), 0u);
  EXPECT_NE(capture.text().find("inner wait error: (0)"), std::string::npos);
  // Index 0 is the program's exit in the full list of three; the task's own stop would be 1.
  EXPECT_NE(capture.text().find(",event idx=0"), std::string::npos);
  EXPECT_TRUE(capture.has("info [8013:g]:: Serial del unused files err"));
}

TEST_F(TaskTest, TemporaryFolderGoesWithoutFollowingLinks) {
  AddGame(8014, "g", 1, 0, "");
  // Lies outside the temporary folder and is reachable from it through the link alone.
  const std::string outside = dir.file("keep");
  std::filesystem::create_directories(outside);
  writeFile(outside + "/precious", "x");
  std::filesystem::create_directories(dir.file("e/tmp/8014/sub"));
  writeFile(dir.file("e/tmp/8014/sub/part"), "y");
  std::filesystem::create_directory_symlink(outside, dir.file("e/tmp/8014/link"));
  // Without the write right the file "part" cannot be deleted from this folder, so the removal
  // depends on owner rights being added first.
  std::filesystem::permissions(dir.file("e/tmp/8014/sub"), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_exec);
  TaskImpl::SetDownloadProcedure(Scripted(true));
  auto task = MakeTask(8014);
  // Set after MakeTask, because Init fills the records and this field has to hold the test's
  // folder when the task completes.
  task->WithRecords([](TaskProp& prop, TaskProgress&) { kcore::SetWideField(prop.tempFolder, u"E:\\tmp\\8014"); });
  task->Start();
  ASSERT_TRUE(WaitEnd(*task));
  EXPECT_EQ(task->GetState(), kDone);
  EXPECT_FALSE(std::filesystem::exists(dir.file("e/tmp/8014")));
  // The link itself was removed with the folder, while the file behind it must still be there.
  EXPECT_TRUE(std::filesystem::exists(outside + "/precious"));
}

TEST_F(TaskTest, AbandonedThreadMakesNoFurtherSideEffect) {
  // A short stop time-out lets Stop give up on the hanging thread after 50 ms instead of 2
  // seconds.
  kcore::downloadTiming().task_stop_ms = 50;
  AddGame(8015, "g", 1, 0, "");
  TaskImpl::SetDownloadProcedure([](TaskImpl&, corvane_interface& engine) {
    uint32_t status = 0;
    const corvane_id id = kcore::GameFolderId(8015);
    kcore::ThreadEx::PassGate();
    engine.GetFolderStatus(&id, &status);  // hangs
    // The thread is abandoned by the time the engine call returns, so this gate throws and
    // RemoveFolder is not reached.
    kcore::ThreadEx::PassGate();
    engine.RemoveFolder(&id);
    return true;
  });
  engine.BlockNext(fakes::EngineOp::GetFolderStatus);
  auto task = MakeTask(8015);
  task->Start();
  // Makes sure the thread is past its first gate and stuck in the engine before it is stopped.
  ASSERT_TRUE(engine.WaitBlocked(fakes::EngineOp::GetFolderStatus, 10000));
  // Drops the line about the start of the download, so that what is found later was written after
  // the abandonment.
  kcore::TaskMessageLog::Instance().TakeAll();
  const size_t postsBefore = posts->Size();
  task->Stop(false);  // does not end in time: abandoned
  // A weak pointer observes the task without keeping it alive, so the test can tell when the
  // thread drops the last reference.
  std::weak_ptr<TaskImpl> alive = task;
  task.reset();  // the manager lets go; the thread keeps the object while it unwinds
  EXPECT_FALSE(alive.expired());
  engine.Unblock(fakes::EngineOp::GetFolderStatus);
  // Expiry means the thread has finished unwinding. The checks below must wait for it, or they
  // could pass before a late side effect happens.
  ASSERT_TRUE(Poll([&] { return alive.expired(); }));
  EXPECT_EQ(engine.Calls(), std::vector<std::string>{"GetFolderStatus 8015"});
  EXPECT_TRUE(kcore::TaskMessageLog::Instance().TakeAll().empty());
  EXPECT_EQ(posts->Size(), postsBefore);
  // Status 2 was written at the start and stays, because neither tail touched the database.
  EXPECT_EQ(Column(8015, "status"), 2);
}
