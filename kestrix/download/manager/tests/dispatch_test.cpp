/*
 * Checks one pass of the manager's loop at a time: most tests build a Dispatch over the fixture's
 * manager, call Tick by hand and then count what reached the fake client library and the scripted
 * engine. Interface creation goes through a replaceable function, so a test can make it fail and
 * later let it succeed. A first tick only prepares, so tests that expect a task to start or a
 * limit to be sent tick again. The last test instead lets the manager's own thread tick and ends
 * it with the exit event.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "kestrix/download/base/settings_dialog_hook.h"
#include "kestrix/download/engine/engine_folder_id.h"
#include "kestrix/download/task/disk_choice.h"
#include "kestrix/download/manager/tests/manager_fixture.h"

namespace {

using fakes::EngineOp;

// Non-zero makes interface creation fail with that code. It is atomic because the manager's own
// thread can read it once Init has run.
std::atomic<int> gCreateResult{0};
corvane_create_interface_fn gFakeCreate = nullptr;

// A scripted failure returns before the fake is reached, so it leaves out untouched and adds
// nothing to the fake's call list. Counts of corvane_create_interface are therefore counts of
// attempts that got through.
int scriptedCreate(const char16_t* name, corvane_interface** out) {
  if (const int r = gCreateResult.load()) return r;
  return gFakeCreate(name, out);
}

// Counts entries that begin with name, since rfind from position 0 can match only at the start;
// text after the name does not matter.
size_t countCalls(const std::string& name) {
  size_t n = 0;
  for (const std::string& call : fakes::FakeLibrary::Calls()) n += call.rfind(name, 0) == 0;
  return n;
}

class Dispatch : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    kcore::ClientEntryPoints points = fakes::FakeLibrary::EntryPoints();
    // The fake's own function has to be saved before its slot is overwritten, because
    // scriptedCreate forwards to it.
    gFakeCreate = points.create_interface;
    points.create_interface = &scriptedCreate;
    kcore::SetClientEntryPoints(points);
    gCreateResult = 0;
  }
  void TearDown() override {
    // A test's hook may capture its local variables by reference, and those are gone by now, so
    // the hook must not outlive the test.
    kcore::SetSettingsDialogHook({});
    gCreateResult = 0;
    ManagerTest::TearDown();
  }
  // Gives the engine a limit that the manager did not set. The connection counts are there so that
  // a test can see whether they survive a change of rate.
  void SetLimit(uint32_t rate) {
    corvane_connection_information info{};
    info.statistics.max_receive_rate_limit = rate;
    info.max_receive_connection_limit = 300;
    info.max_send_connection_limit = 200;
    engine.SetConnectionInformation(info);
  }
};

TEST(DiskText, LettersOfEitherCaseOnly) {
  // The lower-case d comes back as D, while the comma, semicolon, dollar sign and digit are
  // skipped.
  EXPECT_EQ(kcore::DiskSetFromText(u"d,E;$7"), std::set<char16_t>({u'D', u'E'}));
  EXPECT_TRUE(kcore::DiskSetFromText(u"$").empty());
  EXPECT_TRUE(kcore::DiskSetFromText(u"").empty());
}

TEST(FolderIdName, MarkerSelectsUtf16) {
  EXPECT_EQ(kcore::FolderIdDisplayName(kcore::GameFolderId(123)), "123");
  corvane_id wide{};
  const char16_t text[] = u"网游ab";
  // Eight bytes are the four UTF-16 units without their terminator; the zeroed rest of the id ends
  // the name.
  std::memcpy(wide.bytes, text, 8);
  wide.bytes[14] = 0x43;
  wide.bytes[15] = 0x57;
  EXPECT_EQ(kcore::FolderIdDisplayName(wide), "网游ab");
  corvane_id full{};
  // No byte is zero here, so the name must end at the size of the id, not at a terminator.
  std::memset(full.bytes, 'x', 16);
  EXPECT_EQ(kcore::FolderIdDisplayName(full), std::string(16, 'x'));
}

// With no usable disk letter a tick ends early: it opens the dialog, logs one message and asks to
// wait, without trying to create the interface.
TEST_F(Dispatch, WithoutDiskTheDialogOpensEveryTick) {
  Config("disk=$\n");
  int dialogs = 0;
  kcore::SetSettingsDialogHook([&] { return ++dialogs; });
  kcore::P2pManager::Dispatch dispatch(*manager);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dispatch.Tick(), kcore::P2pManager::Dispatch::Next::Wait);
  EXPECT_EQ(dialogs, 3);
  EXPECT_EQ(kcore::TaskMessageLog::Instance().TakeAll().size(), 3u);
  EXPECT_EQ(countCalls("corvane_create_interface"), 0u);
  EXPECT_TRUE(manager->Disks().empty());
}

TEST_F(Dispatch, SpeedLimitFollowsConfigAndTheEnginesReport) {
  SetLimit(0);
  kcore::P2pManager::Dispatch dispatch(*manager);
  Config("disk=d,E;$7\nspeed=2048\n");
  dispatch.Tick();  // first pass: interface and version check only
  EXPECT_EQ(manager->Disks(), std::set<char16_t>({u'D', u'E'}));
  EXPECT_EQ(engine.CallCount(EngineOp::SetConnectionLimit), 0u);
  dispatch.Tick();
  EXPECT_EQ(engine.CallCount(EngineOp::SetConnectionLimit), 1u);
  // 2048 * 1024 = 2097152. The send limit is 1048576 here, yet with speed=32 both limits are 32 *
  // 1024 = 32768, so it is not a fixed fraction of the receive limit.
  EXPECT_EQ(engine.ConnectionInformation().statistics.max_receive_rate_limit, 2097152u);
  EXPECT_EQ(engine.ConnectionInformation().statistics.max_send_rate_limit, 1048576u);
  dispatch.Tick();  // unchanged: no call
  EXPECT_EQ(engine.CallCount(EngineOp::SetConnectionLimit), 1u);

  Config("disk=D\nspeed=32\n");
  dispatch.Tick();
  EXPECT_EQ(engine.CallCount(EngineOp::SetConnectionLimit), 2u);
  EXPECT_EQ(engine.ConnectionInformation().statistics.max_receive_rate_limit, 32768u);
  EXPECT_EQ(engine.ConnectionInformation().statistics.max_send_rate_limit, 32768u);
  // The 300 came from SetLimit, so a new rate must leave the connection limits as the engine
  // reported them.
  EXPECT_EQ(engine.ConnectionInformation().max_receive_connection_limit, 300u);

  // The setting has not changed since the last call. A third call shows that the comparison is
  // with the engine's reported limit, not with the value last sent.
  SetLimit(5000);  // a restarted engine with its own limit
  dispatch.Tick();
  EXPECT_EQ(engine.CallCount(EngineOp::SetConnectionLimit), 3u);
  EXPECT_EQ(engine.ConnectionInformation().statistics.max_receive_rate_limit, 32768u);

  engine.SetResult(EngineOp::GetConnectionInformation, 21);  // no record: nothing sent
  // A limit of 1 differs from the wanted 32768, so only the failed read can explain why no fourth
  // call follows.
  SetLimit(1);
  dispatch.Tick();
  EXPECT_EQ(engine.CallCount(EngineOp::SetConnectionLimit), 3u);
}

TEST_F(Dispatch, FirstTickStartsNothing) {
  AddGames({1});
  Add(1);
  kcore::P2pManager::Dispatch dispatch(*manager);
  dispatch.Tick();
  EXPECT_EQ(manager->VersionChecks(), 1u);
  EXPECT_EQ(manager->RunningGameIds(), Ids());
  dispatch.Tick();
  EXPECT_EQ(manager->RunningGameIds(), Ids({1}));
}

TEST_F(Dispatch, FailedInterfaceIsRetriedOnTheThirdTickAfter) {
  AddGames({1});
  Add(1);
  // The code is above INT_MAX, so it needs the cast to int. This particular failure makes the
  // manager register the service again, which the fixture counts.
  gCreateResult = int(0x80040154u);  // class not registered
  kcore::P2pManager::Dispatch dispatch(*manager);
  dispatch.Tick();
  EXPECT_EQ(registrations, 1);
  // Creation would succeed from here on, so an attempt in either of the next two ticks would show
  // in the call count.
  gCreateResult = 0;
  dispatch.Tick();
  dispatch.Tick();
  EXPECT_EQ(countCalls("corvane_create_interface"), 0u);
  EXPECT_EQ(manager->RunningGameIds(), Ids()) << "no interface, no start";
  dispatch.Tick();
  EXPECT_EQ(countCalls("corvane_create_interface"), 1u);
  EXPECT_NE(dispatch.Engine(), nullptr);
  EXPECT_EQ(registrations, 1);
  dispatch.Tick();
  EXPECT_EQ(manager->RunningGameIds(), Ids({1}));

  gCreateResult = kcore::kEngineNotBound;  // another failure: no registration
  // A fresh Dispatch has no retry wait behind it and tries to create the interface on its first
  // tick.
  kcore::P2pManager::Dispatch other(*manager);
  other.Tick();
  EXPECT_EQ(registrations, 1);
}

TEST_F(Dispatch, ReconciliationKeepsOnlyRunningGamesFoldersAtMostOnceAMinute) {
  AddGames({123});
  Config("disk=D\ntasks=4\n");
  fakes::FakeFolder folder;
  folder.folderId = kcore::GameFolderId(123);
  folder.statusWord = fakes::PackStatus(1);
  engine.AddFolder(folder);
  Add(123);
  manager->StepQueues();
  ASSERT_TRUE(WaitState(123, 3));

  manager->ReconcileEngineFolders(&engine);
  EXPECT_TRUE(engine.HasFolder(kcore::GameFolderId(123)));
  EXPECT_EQ(engine.CallCount(EngineOp::EnumFolders), 1u);

  // Without its task, game 123 no longer protects its engine folder; folder 124 never had a task.
  std::set<uint32_t> deleted;
  manager->DeleteTasks({123}, deleted);
  folder.folderId = kcore::GameFolderId(124);
  engine.AddFolder(folder);  // moves the change counter
  clock.AdvanceSeconds(30);
  manager->ReconcileEngineFolders(&engine);
  // The count is still the 1 from the first pass: inside the minute the engine is not even asked
  // for its change counter.
  EXPECT_EQ(engine.CallCount(EngineOp::GetLastChange), 1u) << "within the minute";
  // 30 + 30 = 60 seconds, and exactly a minute is already enough for the next pass.
  clock.AdvanceSeconds(30);
  manager->ReconcileEngineFolders(&engine);
  EXPECT_FALSE(engine.HasFolder(kcore::GameFolderId(123)));
  EXPECT_FALSE(engine.HasFolder(kcore::GameFolderId(124)));

  // Its own removals moved the counter: one more listing, then none while nothing changes.
  clock.AdvanceSeconds(61);
  manager->ReconcileEngineFolders(&engine);
  clock.AdvanceSeconds(61);
  manager->ReconcileEngineFolders(&engine);
  // A null engine is accepted and lists nothing. The three listings are the first pass, the one at
  // 60 seconds and the one after its removals.
  manager->ReconcileEngineFolders(nullptr);
  EXPECT_EQ(engine.CallCount(EngineOp::EnumFolders), 3u);
}

TEST_F(Dispatch, NewVersionReplacesARunningTaskThatCanStop) {
  AddGames({5, 6, 8});
  // A task in state 4 refuses to stop, which is what keeps game 6 running below.
  SetScript(6, {Act::Hold, 4});
  Config("disk=D\ntasks=2\n");
  kcore::P2pManager::Dispatch dispatch(*manager);
  dispatch.Tick();  // reads the disks
  Add(5);
  Add(6);
  Add(8);
  // Two slots: 5 and 6 start, 8 stays in the waiting queue.
  manager->StepQueues();
  ASSERT_TRUE(WaitState(5, 3));
  ASSERT_TRUE(WaitState(6, 4));
  db.Execute("UPDATE tGameList SET idcver=2, status=3 WHERE gid IN (5,6)");
  db.Execute("UPDATE tGameList SET status=2 WHERE gid=8");
  manager->CheckNewVersions();
  EXPECT_EQ(manager->RunningGameIds(), Ids({6}));  // cannot stop: left for later
  EXPECT_EQ(manager->WaitingGameIds(), Ids({5, 8}));
  const kcore::TaskProp replaced = Prop(5);
  EXPECT_EQ(replaced.force, 1);
  // A priority of at least 6 puts the replacement ahead of game 8, although 8 was waiting first.
  EXPECT_GE(replaced.priority, 6u);
  EXPECT_EQ(replaced.version, 2u);
  EXPECT_EQ(Prop(8).repair, 1);  // the waiting task takes the check's repair flag
}

// The thread itself: 20 ms ticks, then the exit event stops what can stop and releases the
// interface; the tasks stay in their queues.
TEST_F(Dispatch, AppExitEventRunsTheStopSequence) {
  // Manual reset keeps the event signalled after the first wait that sees it.
  auto exit = std::make_shared<platform::Event>(platform::EventReset::Manual);
  kestrix::SetAppExitEvent(exit);
  AddGames({1, 2, 3});
  Config("disk=D\ntasks=2\n");
  Add(1);
  Add(2);
  // A paused task has no place among the running ones, so its folder removal must come from the
  // stop sequence itself.
  ASSERT_TRUE(manager->AddSuspendedTask(3, false));
  ASSERT_TRUE(manager->Init());
  ASSERT_TRUE(WaitState(1, 3));
  ASSERT_TRUE(WaitState(2, 3));
  const size_t removesBefore = engine.CallCount(EngineOp::RemoveFolder);
  exit->set();
  ASSERT_TRUE(Poll([&] { return !manager->ThreadRunning(); }));
  // The games are still listed as running although their threads have ended; only Shutdown empties
  // the queue.
  EXPECT_EQ(manager->RunningGameIds(), Ids({1, 2}));
  EXPECT_EQ(manager->SuspendedGameIds(), Ids({3}));
  EXPECT_FALSE(manager->TaskOf(1)->ThreadRunning());
  EXPECT_FALSE(manager->TaskOf(2)->ThreadRunning());
  bool removed3 = false;
  for (const auto& call : engine.Calls()) removed3 |= call == "RemoveFolder 3";
  EXPECT_TRUE(removed3);
  EXPECT_GT(engine.CallCount(EngineOp::RemoveFolder), removesBefore);
  EXPECT_GE(countCalls("corvane_release_interface"), 1u);
  manager->Shutdown();
  manager->Shutdown();  // twice is fine
  EXPECT_EQ(manager->RunningGameIds(), Ids());
  // Shutdown also unbinds the client entry points.
  EXPECT_FALSE(kcore::ClientEntryBound(kcore::ClientEntry::CreateInterface));
}

}  // namespace
