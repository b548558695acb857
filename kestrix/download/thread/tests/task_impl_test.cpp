// The task object: its records, the start and stop protocol, try-stop by state and compare-slot
// holder, and the time-outs a start reads.
#include <gtest/gtest.h>

#include "kestrix/common/tests/log_capture.h"
#include "kestrix/download/base/clock.h"
#include "kestrix/download/task/compare_slot.h"
#include "kestrix/download/thread/tests/task_fixture.h"

using kcore::TaskImpl;
using kcore::TaskProgress;
using kcore::TaskProp;

namespace {

// A procedure that shows it runs (state 3) and waits for its stop.
bool WaitForStop(TaskImpl& task, corvane_interface&) {
  // The tests poll for this state to know that the thread is inside the procedure before they stop
  // it or start it again.
  task.SetState(3);
  while (!task.WaitExit(5)) {
  }
  task.SetStopped(true);
  // The procedure sets its own error before it returns false, because the thread then goes
  // straight to the failure tail.
  task.SetError(task.MessageHead() + "  收到退出下载通知", u"");
  return false;
}

}  // namespace

TEST_F(TaskTest, InitFillsBothRecordsFromTheDatabase) {
  AddGame(8006, "英雄", 9, 3, "D:\\mydepot\\网游\\英雄", 2048);
  db.Execute("UPDATE tGameList SET idcclick=77,gupdatetime=1600000000,torrent='8006-1-abc' WHERE gid=8006");
  TaskImpl task;
  // Init reads the database alone here, so the drive and folder services can stay empty.
  task.SetServices({&db, {}, {}});
  ASSERT_TRUE(task.Init(8006, true, false, 7));
  const TaskProp prop = task.GetProp();
  EXPECT_EQ(prop.gameId, 8006u);
  EXPECT_EQ(prop.version, 9u);
  EXPECT_EQ(prop.size, 2048u);
  EXPECT_EQ(prop.clickCount, 77u);
  EXPECT_EQ(prop.priority, 1u);
  EXPECT_EQ(prop.force, 1);
  EXPECT_EQ(prop.stateMirror, 7u);
  // The download path in TaskProp gets a closing backslash, while the one in TaskProgress further
  // down stays as stored in the row.
  EXPECT_EQ(kcore::WideField(prop.downloadPath), u"D:\\mydepot\\网游\\英雄\\");
  EXPECT_EQ(kcore::WideField(prop.torrent), u"8006-1-abc");
  const TaskProgress progress = task.GetProgress();
  EXPECT_EQ(progress.state, 7u);
  EXPECT_EQ(progress.clickCount, 77u);
  EXPECT_EQ(progress.updateTime, 1600000000u);
  EXPECT_EQ(kcore::WideField(progress.downloadPath), u"D:\\mydepot\\网游\\英雄");
  EXPECT_EQ(kcore::WideField(progress.name), u"英雄");

  EXPECT_FALSE(task.Init(9999, false, false, 0));  // no row: the records hold the id only
  EXPECT_EQ(task.GetProp().version, 0u);
  EXPECT_EQ(task.GetGameId(), 9999u);

  // A start state of 3 is refused although the row exists. States 7 and 0 did not cause this
  // message in the calls above.
  EXPECT_FALSE(task.Init(8006, false, false, 3));
  EXPECT_EQ(task.GetState(), 0xFE000000u);
  const auto lines = kcore::TaskMessageLog::Instance().TakeAll();
  // One line from three Init calls: the missing row of 9999 is reported by the return value and
  // leaves nothing in this log.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("   初始化下载任务8006:状态错误=3"), std::string::npos);
}

TEST_F(TaskTest, SetStateZeroesProgressAndSetErrorShowsTextUnlessExiting) {
  TaskImpl task;
  task.SetServices({&db, {}, {}});
  task.WithRecords([](TaskProp&, TaskProgress& p) {
    p.speed = 5;
    p.percent = 40;
    p.bytesToUpdate = 9;
  });
  // Entering a new state clears speed and percent, so figures of the previous stage are not shown
  // for the next.
  task.SetState(3);
  TaskProgress p = task.GetProgress();
  EXPECT_EQ(p.speed, 0u);
  EXPECT_EQ(p.percent, 0);
  EXPECT_EQ(p.bytesToUpdate, 9);  // kept: the procedure's figure
  EXPECT_EQ(task.GetProp().stateMirror, 3u);
  // A speed set by hand shows whether the repeated SetState does anything: 5 must survive it.
  task.WithRecords([](TaskProp&, TaskProgress& p) { p.speed = 5; });
  task.SetState(3);  // the same state changes nothing
  EXPECT_EQ(task.GetProgress().speed, 5u);

  LogCapture capture;
  // The second argument is the text for display and is cut from 300 to 259 characters to fit its
  // field. The first one goes to the log.
  task.SetError("disk gone", std::u16string(300, u'x'));
  EXPECT_EQ(task.GetState(), 0xFE000000u);
  EXPECT_EQ(kcore::WideField(task.GetProgress().errorText).size(), 259u);
  EXPECT_TRUE(capture.has("error [0:] disk gone"));
}

TEST_F(TaskTest, TryStopByStateAndCompareSlotHolder) {
  struct Case {
    uint32_t state;
    uint32_t holder;  // 0: the slot is free
    // The task is 8020. In state 8 the stop is allowed while another game, 7000, holds the slot,
    // but refused when the slot is free or held by 8020 itself. States 4, 5, 9 and 10 are refused
    // in the rows given.
    bool allowed;
  } cases[] = {
      {4, 0, false}, {5, 7000, false}, {8, 7000, true}, {8, 0, false}, {8, 8020, false}, {2, 7000, true},
      {9, 0, false}, {10, 8020, false}, {3, 0, true},   {0, 7000, true}, {7, 0, true},
  };
  // A fixed clock lets the stop request time be compared exactly.
  kcore::ManualClock clock(1700000100);
  kcore::ScopedClock scoped(clock);
  AddGame(8020, "g", 1, 0, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + " holder " + std::to_string(c.holder));
    auto task = MakeTask(8020);
    task->SetState(c.state);
    if (c.holder) {
      ASSERT_TRUE(kcore::CompareSlot::Instance().TryAcquire(c.holder));
    }
    // No case uses state 99, so the check below proves that TryStop reports the state on a refusal
    // as well.
    uint32_t state = 99;
    EXPECT_EQ(task->TryStop(state), c.allowed);
    EXPECT_EQ(state, c.state);
    // A refused stop leaves no request time behind; it stays at -1.
    EXPECT_EQ(task->StopRequestTime(), c.allowed ? 1700000100 : -1);
    // The slot is shared by the process and must be free again for the next case.
    if (c.holder) kcore::CompareSlot::Instance().Release(c.holder);
  }
}

TEST_F(TaskTest, StartReadsTimeOutsAndASecondStartChangesNothing) {
  // The configured 120 and 30 seconds do not come through: both time-outs are expected to read
  // 1800 after the start.
  writeConfig(readConfig() + "[update]\ndowloadindextimeout=120\nzerospeedtimeout=30\n");
  AddGame(8021, "g", 1, 0, "");
  TaskImpl::SetDownloadProcedure(WaitForStop);
  auto task = MakeTask(8021);
  LogCapture capture;
  task->Start();
  EXPECT_EQ(task->IndexTimeoutSeconds(), 1800);
  EXPECT_EQ(task->ZeroSpeedTimeoutSeconds(), 1800);
  // The second start must meet a running thread, so the test waits until the procedure has
  // reported state 3.
  ASSERT_TRUE(Poll([&] { return task->GetState() == 3; }));
  task->Start();
  EXPECT_TRUE(capture.has("error [8021:g] start tark err,thread is running"));
  EXPECT_EQ(task->GetState(), 3u);
  // When Stop returns, the thread has ended and been let go, so the checks below need no polling.
  task->Stop(true);
  EXPECT_FALSE(task->HoldsThread());
  EXPECT_TRUE(task->Stopped());
  EXPECT_EQ(task->GetState(), 0xFE000000u);
  const std::string log = Joined(kcore::TaskMessageLog::Instance().TakeAll());
  EXPECT_NE(capture.text().find("[8021:g]:  收到退出下载通知"), std::string::npos);
  EXPECT_NE(log.find("[8021:g]: 下载终止"), std::string::npos) << log;
  EXPECT_NE(capture.text().find("info [8021:g] 终止任务完成,标识=0) event=true"), std::string::npos);

  // Started again after the stop: a fresh stop event, a fresh run.
  task->Start();
  ASSERT_TRUE(Poll([&] { return task->GetState() == 3; }));
  task->Stop(false);
  EXPECT_EQ(task->GetState(), 0xFE000000u);
}

TEST_F(TaskTest, StartFailsTheTaskWhenNoThreadCanBeMade) {
  AddGame(8022, "g", 1, 0, "");
  auto task = MakeTask(8022);
  // The launcher returns a thread object that runs nothing, which is how a failed thread creation
  // looks to Start.
  kcore::ThreadEx::SetLauncherForTest([](std::function<void()>) { return platform::Thread(); });
  LogCapture capture;
  task->Start();
  // The launcher is process-wide and is reset before the checks, so a failing one cannot leave it
  // in place.
  kcore::ThreadEx::SetLauncherForTest(nullptr);
  EXPECT_EQ(task->GetState(), 0xFE000000u);
  EXPECT_TRUE(capture.has("error [8022:g] start task thread error:(8)"));
  EXPECT_FALSE(task->HoldsThread());
}

TEST_F(TaskTest, WaitExitSeesTheProgramsExitToo) {
  AddGame(8023, "g", 1, 0, "");
  auto task = MakeTask(8023);
  EXPECT_FALSE(task->WaitExit(0));  // no stop event before the first start
  auto exitEvent = std::make_shared<platform::Event>(platform::EventReset::Manual);
  // Set before Start, so the event is there when the thread does its waits. The task's own stop
  // event is never set in this part, so the end must come from the program's exit.
  kestrix::SetAppExitEvent(exitEvent);
  TaskImpl::SetDownloadProcedure(WaitForStop);
  task->Start();
  ASSERT_TRUE(Poll([&] { return task->GetState() == 3; }));
  LogCapture capture;
  exitEvent->set();
  ASSERT_TRUE(WaitEnd(*task));
  EXPECT_TRUE(capture.has("info ◎ exit event found in download task,gid=8023,eidx=1"));
  EXPECT_EQ(task->GetState(), 0xFE000000u);
  // The thread has already ended by itself; Stop must cope with that too.
  task->Stop(false);
}
