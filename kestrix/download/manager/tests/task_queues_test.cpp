#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "kestrix/download/manager/tests/manager_fixture.h"

namespace {

constexpr uint32_t kFailed = 0xFE000000;

using Queues = ManagerTest;

TEST_F(Queues, AddTaskKeepsOrReplacesTheGamesTask) {
  AddGames({1, 2});
  Config("disk=D\ntasks=4\n");
  ASSERT_TRUE(Add(1));
  EXPECT_TRUE(lastQueued);
  manager->StepQueues();
  ASSERT_TRUE(WaitState(1, 3));

  // Same version, not forced: nothing changes.
  EXPECT_TRUE(Add(1));
  EXPECT_FALSE(lastQueued);
  EXPECT_EQ(manager->RunningGameIds(), Ids({1}));

  // Forced while the running task is not: it is stopped and a forced task waits.
  EXPECT_TRUE(Add(1, true));
  EXPECT_TRUE(lastQueued);
  EXPECT_EQ(manager->RunningGameIds(), Ids());
  EXPECT_EQ(manager->WaitingGameIds(), Ids({1}));
  EXPECT_EQ(Prop(1).force, 1);
  // The forced task again, forced: it stays.
  EXPECT_TRUE(Add(1, true));
  EXPECT_FALSE(lastQueued);

  // A running task that updates its files (states 4 and 5) refuses.
  AddGames({4, 5});
  SetScript(4, {Act::Hold, 4});
  SetScript(5, {Act::Hold, 5});
  Add(4);
  Add(5);
  manager->StepQueues();
  ASSERT_TRUE(WaitState(4, 4));
  ASSERT_TRUE(WaitState(5, 5));
  Messages();
  for (uint32_t gid : {4u, 5u}) {
    EXPECT_FALSE(Add(gid, true));
    EXPECT_NE(Messages().find("add donwload,game(" + std::to_string(gid) + ") cannot be stopped,state=" +
                              std::to_string(gid) + ",force=1,please try later"),
              std::string::npos);
  }
  EXPECT_EQ(manager->RunningGameIds(), Ids({1, 4, 5}));
}

TEST_F(Queues, NewerVersionReplacesWaitingTaskAndMissingGameIsRefused) {
  AddGames({7});
  ASSERT_TRUE(Add(7));
  EXPECT_EQ(Prop(7).version, 1u);
  db.Execute("UPDATE tGameList SET idcver=2 WHERE gid=7");
  EXPECT_TRUE(Add(7));
  EXPECT_TRUE(lastQueued);
  EXPECT_EQ(manager->WaitingGameIds(), Ids({7}));
  EXPECT_EQ(Prop(7).version, 2u);

  EXPECT_FALSE(Add(99));  // not in the catalogue
  EXPECT_EQ(manager->WaitingGameIds(), Ids({7}));
}

// A failed task comes back after more than the expiry with priority 1, also when the new-version
// check ran meanwhile and the game no longer reads as active (a first download).
TEST_F(Queues, FailedTaskReturnsAfterExpiryWithPriorityOne) {
  struct Case {
    const char* name;
    int svrver;  // 0: first download; 1: an update of an installed game
  };
  for (const Case& c : {Case{"first download", 0}, Case{"update", 1}}) {
    SCOPED_TRACE(c.name);
    manager = std::make_unique<kcore::P2pManager>(Services());
    db.Execute("DELETE FROM tGameList");
    AddGame(40, "game40", 2, c.svrver, c.svrver ? "D:\\mydepot\\g40" : "");
    SetScript(40, {Act::Fail, 0});
    ASSERT_TRUE(Add(40));
    EXPECT_EQ(manager->MoveTaskToTop(40), 6u);  // a raised priority, dropped on re-queue
    manager->StepQueues();
    ASSERT_TRUE(WaitState(40, kFailed));
    manager->StepQueues();
    EXPECT_EQ(manager->ErrorGameIds(), Ids({40}));
    EXPECT_NE(Messages().find("[40:game40]:下载任务异常结束"), std::string::npos);

    Config("disk=D\ntasks=0\n");
    manager->CheckNewVersions();
    SetScript(40, {Act::Hold, 3});
    clock.AdvanceSeconds(60);
    manager->StepQueues();
    EXPECT_EQ(manager->ErrorGameIds(), Ids({40})) << "60 s is not more than 60 s";
    clock.AdvanceSeconds(1);
    manager->StepQueues();
    EXPECT_EQ(manager->ErrorGameIds(), Ids());
    EXPECT_EQ(manager->RunningGameIds(), Ids({40}));
    EXPECT_EQ(Prop(40).priority, 1u);
    EXPECT_NE(Messages().find("将异常任务重新添加到等待队列,gid=40,name=game40"), std::string::npos);
  }
}

TEST_F(Queues, TaskLimitFromConfig) {
  AddGames({1, 2, 3, 4, 5});
  for (uint32_t gid = 1; gid <= 5; ++gid) Add(gid);
  Config("disk=D\ntasks=0\n");
  manager->StepQueues();
  EXPECT_EQ(manager->GetRunningTaskCount(), 1);
  Config("disk=D\ntasks=4\n");
  manager->StepQueues();
  EXPECT_EQ(manager->GetRunningTaskCount(), 4);
  EXPECT_EQ(manager->WaitingGameIds(), Ids({5}));
  ASSERT_TRUE(WaitState(2, 3));
  std::set<uint32_t> deleted;
  ASSERT_TRUE(manager->DeleteTasks({2}, deleted));
  manager->StepQueues();
  EXPECT_EQ(manager->RunningGameIds(), Ids({1, 3, 4, 5}));
}

TEST_F(Queues, WaitingOrderByPriorityThenClicksStable) {
  AddGames({10, 11}, 1, 5);
  AddGames({12}, 1, 9);
  AddGames({13, 14}, 1, 5);
  for (uint32_t gid : {10, 11, 12, 13, 14}) Add(gid);
  EXPECT_EQ(manager->WaitingGameIds(), Ids({12, 10, 11, 13, 14}));
  EXPECT_EQ(manager->MoveTaskToTop(13), 6u);
  EXPECT_EQ(manager->MoveTaskToTop(11), 7u);
  EXPECT_EQ(manager->MoveTaskToTop(99), 0u);
  EXPECT_EQ(manager->WaitingGameIds(), Ids({11, 13, 12, 10, 14}));
  Config("disk=D\ntasks=1\n");
  manager->StepQueues();
  EXPECT_EQ(manager->RunningGameIds(), Ids({11}));  // the later top runs first
  std::vector<kcore::TaskProgress> list;
  manager->GetQueueSnapshot(list, false);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].gameId, 12u);  // by clicks, greatest first
}

TEST_F(Queues, SuspendResumeAndCopies) {
  AddGames({1, 2, 3, 4});
  for (uint32_t gid : {1, 2, 3, 4}) Add(gid);
  Config("disk=D\ntasks=3\n");
  manager->StepQueues();
  ASSERT_TRUE(WaitState(3, 3));

  std::vector<kcore::TaskProgress> list;
  manager->GetTaskProgressList(list, 2);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].gameId, 1u);
  EXPECT_EQ(list[1].gameId, 2u);
  manager->GetTaskProgressList(list, 0);
  EXPECT_EQ(list.size(), 4u);

  EXPECT_TRUE(manager->SuspendTask(2));
  EXPECT_TRUE(manager->SuspendTask(4));  // a waiting one
  EXPECT_EQ(manager->SuspendedGameIds(), Ids({2, 4}));
  EXPECT_EQ(Prop(2).stateMirror, 7u);
  // Room for one: the first resumed runs, the second waits.
  manager->ResumeTask(4);
  EXPECT_EQ(manager->RunningGameIds(), Ids({1, 3, 4}));
  manager->ResumeTask(2);
  EXPECT_EQ(manager->WaitingGameIds(), Ids({2}));
  EXPECT_EQ(Prop(2).stateMirror, 0u);
  // Resume of a task that is not paused does nothing.
  ASSERT_TRUE(manager->AddSuspendedTask(2, false));
  EXPECT_EQ(manager->SuspendedGameIds(), Ids({2}));
  manager->TaskOf(2)->SetState(0);
  manager->ResumeTask(2);
  EXPECT_EQ(manager->SuspendedGameIds(), Ids({2}));
  EXPECT_EQ(manager->WaitingGameIds(), Ids());
}

// A task paused and resumed while the downloading page takes its lists: each pair of lists holds
// the task once, never in both or in neither.
TEST_F(Queues, SnapshotsHoldATaskMovingBetweenQueuesOnce) {
  AddGames({1});
  Add(1);
  manager->StepQueues();
  ASSERT_TRUE(WaitState(1, 3));
  std::atomic<bool> done{false};
  std::thread mover([&] {
    for (int i = 0; i < 20; ++i) {
      manager->SuspendTask(1);
      manager->ResumeTask(1);
    }
    done = true;
  });
  int taken = 0, wrong = 0;
  while (!done) {
    std::vector<kcore::TaskProgress> running, rest;
    manager->GetQueueSnapshots(running, rest);
    ++taken;
    wrong += running.size() + rest.size() != 1;
  }
  mover.join();
  EXPECT_EQ(wrong, 0) << "of " << taken << " pairs of lists";
}

TEST_F(Queues, DeleteTasksLeavesTheUnstoppableOne) {
  AddGames({1, 2, 3});
  SetScript(2, {Act::Hold, 4});
  for (uint32_t gid : {1, 2, 3}) Add(gid);
  Config("disk=D\ntasks=2\n");
  manager->StepQueues();
  ASSERT_TRUE(WaitState(2, 4));
  Messages();
  std::set<uint32_t> deleted;
  EXPECT_TRUE(manager->DeleteTasks({1, 2, 3}, deleted));
  EXPECT_EQ(deleted, std::set<uint32_t>({1, 3}));
  EXPECT_NE(Messages().find("delete,games(2)can't not be stopped,please try later"), std::string::npos);
  EXPECT_EQ(manager->RunningGameIds(), Ids({2}));
  EXPECT_EQ(manager->ErrorGameIds(), Ids({1, 3}));
  // Deleted games are held, not re-queued.
  clock.AdvanceSeconds(61);
  manager->StepQueues();
  EXPECT_EQ(manager->ErrorGameIds(), Ids());
  EXPECT_EQ(manager->WaitingGameIds(), Ids());
  EXPECT_FALSE(manager->DeleteTask(2));
  EXPECT_FALSE(manager->DeleteTasks({}, deleted));
}

// AddTasks reads every record of the request with one statement.
TEST_F(Queues, AddTasksOfFiveThousandRunsOneSelect) {
  db.Execute("BEGIN");
  for (uint32_t gid = 1; gid <= 5000; ++gid) AddGame(gid, "g", 1, 0, "");
  db.Execute("COMMIT");
  std::set<uint32_t> ids;
  for (uint32_t gid = 1; gid <= 5000; ++gid) ids.insert(gid);
  ids.insert(90000);  // not in the catalogue
  std::set<uint32_t> queued;
  const uint64_t before = db.StatementCount();
  manager->AddTasks(ids, queued, false, u'E');
  EXPECT_EQ(db.StatementCount() - before, 1u);
  EXPECT_EQ(queued.size(), 5000u);
  EXPECT_EQ(manager->TaskOf(17)->GetDisks(), std::set<char16_t>({u'E'}));
  // Again: every game already waits with the same version.
  queued.clear();
  manager->AddTasks(ids, queued, false, 0);
  EXPECT_TRUE(queued.empty());
}

// AddTasks over suspended and waiting games: a task of the same version stays in its queue and
// keeps the game out of the new ones; a forced add replaces it with a new waiting task.
TEST_F(Queues, AddTasksKeepsSameVersionsAndReplacesForcedOnes) {
  AddGames({1, 2});
  std::set<uint32_t> queued;
  manager->AddTasks({1, 2}, queued, false, 0);
  ASSERT_TRUE(manager->SuspendTask(1));
  queued.clear();
  manager->AddTasks({1, 2}, queued, false, 0);
  EXPECT_TRUE(queued.empty());
  EXPECT_EQ(manager->SuspendedGameIds(), Ids({1}));
  EXPECT_EQ(manager->WaitingGameIds(), Ids({2}));

  manager->AddTasks({1, 2}, queued, true, 0);
  EXPECT_EQ(queued, (std::set<uint32_t>{1, 2}));
  EXPECT_EQ(manager->SuspendedGameIds(), Ids());
  Ids waiting = manager->WaitingGameIds();
  std::sort(waiting.begin(), waiting.end());
  EXPECT_EQ(waiting, Ids({1, 2}));
  EXPECT_TRUE(manager->TaskOf(1)->GetProp().force);
  EXPECT_TRUE(manager->TaskOf(2)->GetProp().force);
}

}  // namespace
