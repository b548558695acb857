// The sync against the fake game-menu server's additional database (its SQL backend with the
// 12200 schema), on the real port inside the test's private network, with an injected clock.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_helper.h"
#include "kestrix/common/tests/data_dir_fixture.h"
#include "kestrix/common/tests/eventually.h"
#include "kestrix/common/tests/log_capture.h"
#include "kestrix/common/tests/run_program.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/servers/extsync/extern_table_sync.h"
#include "testing/fake-gamemenu/fake_gamemenu.h"
#include "testing/fake-gamemenu/sql_probe.h"
#include "testing/netns/private_network.h"

using namespace kestrix;

namespace {

using Clock = std::chrono::steady_clock;

// One AddTask call as the fake received it. The two bool arguments are dropped, so a test can
// check the game and the disk but not the flags.
struct AddCall {
  uint32_t gid;
  char16_t disk;
};

// Stands in for the task manager behind the sync. The mutex guards the fields because Start()
// makes the sync call in from its own thread; tests that call RunPass themselves stay on one
// thread and touch the fields without it.
class ScriptedTasks : public IExtSyncTasks {
 public:
  void GetTaskProgressList(std::vector<kcore::TaskProgress>& out, uint32_t max) override {
    std::unique_lock lock(mutex);
    ++listCalls;
    // Signalled before the wait below, so a test waiting on listed knows that the sync is inside
    // this call. The wait gives up the mutex, which lets the test take it and change hold.
    listed.notify_all();
    released.wait(lock, [&] { return !hold; });
    // The caller's max caps the copy, and clamping to the list's own size keeps the end iterator
    // inside the vector.
    out.assign(progress.begin(), progress.begin() + std::min<size_t>(max, progress.size()));
  }
  bool AddTask(uint32_t gid, bool& queued, bool, bool, char16_t disk) override {
    std::lock_guard lock(mutex);
    adds.push_back({gid, disk});
    // queued is true even when accept is false, so a refusal reaches the sync through the return
    // value alone.
    queued = true;
    return accept;
  }
  void add(uint32_t gid, uint32_t state, std::u16string name = u"game") {
    // Value-initialised, so fields not set here are zero. The 12.5 percent is what appears as
    // "12.50" in the info text that the first test expects.
    kcore::TaskProgress p{};
    p.gameId = gid;
    p.state = state;
    p.priority = 1;
    p.percentF = 12.5f;
    kcore::SetWideField(p.name, name);
    std::lock_guard lock(mutex);
    progress.push_back(p);
  }

  std::mutex mutex;
  std::condition_variable listed, released;
  bool hold = false;
  int listCalls = 0;
  bool accept = true;
  std::vector<kcore::TaskProgress> progress;
  std::vector<AddCall> adds;
};

// Runs the real ExternTableSync against a fake server backed by an SQL database. Services and
// timing are copied into place before make() is called, so a test that wants other timings has to
// change them first.
class ExtSyncE2e : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // These values return in the summary text: the disks joined as CDE, the speed times 1024 (100
    // becomes 102400) and diskleft unchanged.
    writeConfig("[config]\ndisk=C D E\nspeed=100\ndiskleft=20\n");
    db = std::make_shared<fakes::SqlBackend>(fakes::gameMenuSchema("external.sql"));
    startFake();
    tasks = std::make_shared<ScriptedTasks>();
    services.tasks = tasks;
    // The clock is the atomic member, since a started sync reads it from its thread while the test
    // may move it.
    services.now = [this] { return now.load(); };
    services.gameServerIp = [] { return std::string("127.0.0.1"); };
    services.newerServer = [this] { return newer; };
    services.clicks = [](uint32_t gid) { return gid == 8007 ? 42u : 0u; };
    services.latestUpdateTime = [] { return std::optional<uint32_t>(1650000000); };
    services.updateGameStatus = [this](uint32_t gid, int32_t status) { statuses.emplace_back(gid, status); };
    // Short waits keep the passes quick. Tests about stopping or unreachable servers override them
    // before make().
    timing.passMs = 20;
    timing.transportWaitMs = 200;
    timing.transportQuietWaits = 3;
    timing.stopCheckMs = 20;
  }

  void startFake() {
    // The old fake has to go first, because the new one listens on the same port. The database
    // belongs to the fixture, so its rows outlive a restart, while the package and connection
    // counts begin again with the new object.
    fake.reset();
    fake = std::make_unique<fakes::FakeGameMenu>("127.0.0.1", port);
    fake->setSqlBackend(db);
    port = fake->port();
    timing.port = port;
  }

  std::vector<std::string> column(const std::string& sql) { return fakes::queryColumn(*db, sql); }
  void exec(const std::string& sql) { fakes::execSql(*db, sql); }
  std::vector<std::string> sent(uint32_t command) const {
    std::vector<std::string> out;
    for (const auto& p : fakes::receivedOf(*fake, command)) out.push_back(p.sql);
    return out;
  }
  std::unique_ptr<ExternTableSync> make() { return std::make_unique<ExternTableSync>(services, timing); }

  LogCapture log;
  uint16_t port = testing::testPort(12200);
  std::atomic<int64_t> now{1700000000};
  bool newer = true;
  std::vector<std::pair<uint32_t, int32_t>> statuses;
  std::shared_ptr<fakes::SqlBackend> db;
  std::unique_ptr<fakes::FakeGameMenu> fake;
  std::shared_ptr<ScriptedTasks> tasks;
  ExtSyncServices services;
  ExtSyncTiming timing;
};

// The tasks are given with 9001 first, yet 8007 must lead the batch and get the higher sequence,
// so the order comes from the sync and not from the task list.
TEST_F(ExtSyncE2e, OnePassWritesProgressInOrderAndTheSummary) {
  tasks->add(9001, 0);
  tasks->add(8007, 3, u"It's, here");
  make()->RunPass();
  EXPECT_EQ(column("select value from tTemp1 where name='infos'"), std::vector<std::string>{"CDE;102400;20;1650000000"});
  EXPECT_EQ(column("select gid || '|' || time || '|' || clicked || '|' || sequence from tTemp3 order by sequence desc"),
            (std::vector<std::string>{"8007|1700000000|42|500", "9001|1700000000|0|100"}));
  // The name holds both a comma and a quote. The comma goes into the comma-separated text as it
  // is, and the quote is single again once stored, though doubled in the statement checked below.
  EXPECT_EQ(column("select info from tTemp3 where gid=8007"),
            std::vector<std::string>{"0,0,0,0,0,0,It's, here,3,12.50,3"});
  const auto batches = sent(CMD_DB_EXEC_TEXT);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_LT(batches[0].find("(8007,"), batches[0].find("(9001,"));
  EXPECT_NE(batches[0].find("'0,0,0,0,0,0,It''s, here,3,12.50,3'"), std::string::npos);  // doubled once
}

// With newerServer false the two columns stay NULL, which ifnull turns into "-". The same sync
// object then runs further passes, as it has to remember the gids it wrote to find the ones that
// are gone.
TEST_F(ExtSyncE2e, OlderServerGetsNeitherClickedNorSequenceAndGoneRowsAreDeleted) {
  newer = false;
  tasks->add(8007, 3);
  tasks->add(8008, 3);
  auto sync = make();
  sync->RunPass();
  EXPECT_EQ(column("select gid || '|' || ifnull(clicked,'-') || '|' || ifnull(sequence,'-') from tTemp3 order by gid"),
            (std::vector<std::string>{"8007|-|-", "8008|-|-"}));
  // Drops 8007, the first task added, so the next pass has one vanished gid to delete.
  tasks->progress.erase(tasks->progress.begin());
  sync->RunPass();
  EXPECT_EQ(column("select gid || '' from tTemp3"), std::vector<std::string>{"8008"});
  EXPECT_EQ(sent(CMD_DB_EXEC_TEXT).back(), "delete from tTemp3 where gid in(8007)");
  // No task at all: the last row stays as it was.
  tasks->progress.clear();
  // An empty task list deletes nothing: the row of 8008 stays, and so does the gid the sync
  // remembers.
  sync->RunPass();
  EXPECT_EQ(column("select gid || '' from tTemp3"), std::vector<std::string>{"8008"});
  EXPECT_EQ(sync->ProgressGids(), std::list<uint32_t>{8008});
}

TEST_F(ExtSyncE2e, RemoteRequestsAreTakenQueuedOnGameDisksAndDeleted) {
  const int64_t t = now;
  // The param is a character code: 68 is D, 90 is Z, and the empty text names no disk. Gid 5000 is
  // 20 seconds old, past the 15-second limit, while 3999 and 20001 lie one step outside the
  // accepted range of 4000 to 20000.
  exec(fmt::format("insert into tTemp4 values(5000,'68',{},0),(5001,'68',{},0),(5002,'90',{},0),(5003,'',{},0),"
                   "(3999,'68',{},0),(20001,'68',{},0)",
                   t - 20, t - 1, t, t, t, t));
  make()->RunPass();
  // Six rows go in; two are out of range and one has timed out, which leaves 5001, 5002 and 5003.
  ASSERT_EQ(tasks->adds.size(), 3u);
  EXPECT_EQ(tasks->adds[0].gid, 5001u);
  EXPECT_EQ(tasks->adds[0].disk, u'D');
  EXPECT_EQ(tasks->adds[1].gid, 5002u);
  EXPECT_EQ(tasks->adds[1].disk, 0) << "Z is no game disk";
  EXPECT_EQ(tasks->adds[2].disk, 0);
  EXPECT_EQ(statuses.size(), 3u);
  EXPECT_TRUE(log.has(fmt::format("info ★downgame gid=5000,timeout=15,tasktime{},curtime={}", t - 20, t)));
  EXPECT_TRUE(log.has("info ※ add dtask,game gid:5001,disk:D,force=false"));
  // Rows outside the range keep flag 0, as neither the update nor the delete matches them.
  EXPECT_EQ(column("select gid || '|' || flag from tTemp4 order by gid"),
            (std::vector<std::string>{"3999|0", "20001|0"}));
  // Marking comes first, then the select, then the delete of marked rows. A request inserted after
  // the update still has flag 0, so this pass cannot delete it unread and the next one picks it
  // up.
  const auto dml = sent(CMD_DB_DML);
  ASSERT_GE(dml.size(), 3u);
  EXPECT_EQ(dml[0], "update tTemp4 set flag=1 where flag=0 and gid >= 4000 and gid <= 20000;");
  EXPECT_EQ(dml[1], "delete from tTemp4 where flag=1 and gid >= 4000 and gid <= 20000;");
  EXPECT_EQ(sent(CMD_DB_QUERY_TEXT),
            std::vector<std::string>{"select gid,param,time from tTemp4 where  flag=1 and gid >= 4000 and gid <= 20000"});
}

// A request is consumed whether or not the task is accepted. The refusal shows in the error line
// and in the missing status update; code 67 gives disk C.
TEST_F(ExtSyncE2e, RefusedRequestIsLoggedAndDeletedAllTheSame) {
  tasks->accept = false;
  exec(fmt::format("insert into tTemp4 values(6000,'67',{},0)", now.load()));
  make()->RunPass();
  EXPECT_TRUE(log.has("error ※ add dtask,game gid:6000,disk:C fail,force=false"));
  EXPECT_TRUE(statuses.empty());
  EXPECT_TRUE(column("select gid || '' from tTemp4").empty());
}

TEST_F(ExtSyncE2e, RefusedBatchIsLoggedAndThePassGoesOn) {
  tasks->add(8007, 3);
  fakes::GameMenuScript s;
  // Only the progress batch is refused. The other commands get normal answers, so the summary in
  // tTemp1 proves that the later steps still ran.
  s.statusFor[CMD_DB_EXEC_TEXT] = 1;
  fake->setScript(s);
  make()->RunPass();
  EXPECT_TRUE(log.has("error write pgdata fail,bad status"));
  EXPECT_EQ(column("select value from tTemp1"), std::vector<std::string>{"CDE;102400;20;1650000000"});
}

TEST_F(ExtSyncE2e, SummaryIsRewrittenAfterTenSecondsOrAtOnceWhenItChanges) {
  auto sync = make();
  sync->RunPass();
  // Counts the summary writes. The flag update and the delete travel under the same command, so
  // they are told apart by the text 'infos'.
  auto infos = [&] {
    size_t n = 0;
    for (const auto& s : sent(CMD_DB_DML)) n += s.find("'infos'") != std::string::npos;
    return n;
  };
  EXPECT_EQ(infos(), 1u);
  // Nine seconds after the write the unchanged summary is left alone; one more second makes ten,
  // and it is written again.
  now += 9;
  sync->RunPass();
  EXPECT_EQ(infos(), 1u);
  now += 1;
  sync->RunPass();
  EXPECT_EQ(infos(), 2u);
  // All three settings change one second after the last write, so the third write is due to the
  // new text and not to the ten seconds. Speed 1 gives 1024, and the quote comes back undoubled
  // from both the table and LastConfigsText.
  writeConfig("[config]\ndisk=D\nspeed=1\ndiskleft=it's\n");
  now += 1;
  sync->RunPass();
  EXPECT_EQ(infos(), 3u);
  EXPECT_EQ(column("select value from tTemp1"), std::vector<std::string>{"D;1024;it's;1650000000"});
  EXPECT_EQ(sync->LastConfigsText(), "D;1024;it's;1650000000");
}

// The first step of the second pass meets the dead connection and loses its batch; the failure is
// logged and not retried in that step.
TEST_F(ExtSyncE2e, RestartedServerIsReconnectedByTheNextStep) {
  tasks->add(8007, 3);
  auto sync = make();
  sync->RunPass();
  startFake();  // a new server on the same port: the old connection is gone
  sync->RunPass();
  EXPECT_TRUE(log.has("error write pgdata fail,data error"));
  // The request step connected again and the pass went on.
  EXPECT_EQ(fake->connectionCount(), 1u);
  EXPECT_FALSE(sent(CMD_DB_DML).empty());
}

TEST_F(ExtSyncE2e, OverflowingSelectDeletesTheTakenRows) {
  std::string values;
  // Gids 4000 to 8999 all lie inside the accepted range, so every row is marked and selected, and
  // the reply outgrows the sync's buffer.
  for (int i = 0; i < 5000; ++i) values += fmt::format("{}({},'68',{},0)", i ? "," : "", 4000 + i, now.load());
  exec("insert into tTemp4 values" + values);
  make()->RunPass();
  // No request is acted on, not even those that would have fitted, and the rows are still removed;
  // otherwise the same overflow would return on the next pass.
  EXPECT_TRUE(tasks->adds.empty());
  EXPECT_TRUE(log.has("error check download games fail,reply overflow; deleting the taken requests"));
  EXPECT_EQ(column("select count(*) || '' from tTemp4"), std::vector<std::string>{"0"});
}

TEST_F(ExtSyncE2e, ShortOrForeignRepliesEndThePassAndLeaveTheTakenRows) {
  // Without a backend the scripted bodies are the replies, which allows malformed ones.
  fake->setSqlBackend(nullptr);
  struct Case {
    std::vector<uint8_t> body;
    const char* line;
    size_t packages;  // the exception ends the pass; bad data only the step (the summary follows)
  } cases[] = {
      {{2, 0, 0, 0, 3, 0, 0, 0, 0xA1, 0x0F, 0, 0}, "error adb operation exception", 2},
      {{1, 0, 0, 0, 2, 0, 0, 0, 0xA1, 0x0F, 0, 0, 7, 0, 0, 0}, "error check download games fail,bad data", 3},
  };
  for (const auto& c : cases) {
    fakes::GameMenuScript mark, select;
    select.body = c.body;
    // The scripts are used in order: the plain one answers the flag update, the second gives the
    // select its broken body.
    fake->queueScripts({mark, select});
    // The fake is shared by both cases, so packages are counted from here. Index before is the
    // update and before + 1 the select.
    const size_t before = fake->packageCount();
    make()->RunPass();
    EXPECT_TRUE(log.has(c.line)) << c.line;
    const auto got = fake->received();
    ASSERT_EQ(got.size(), before + c.packages) << c.line;
    EXPECT_EQ(got[before + 1].command, CMD_DB_QUERY_TEXT);
    if (c.packages == 3) {
      const std::string body(got.back().body.begin(), got.back().body.end());
      EXPECT_NE(body.find("tTemp1"), std::string::npos) << "the summary, not a delete";
    }
  }
  EXPECT_TRUE(tasks->adds.empty());
}

TEST_F(ExtSyncE2e, ThreadRunsPassesAndStopEndsAnExchangeWithASilentServer) {
  tasks->add(8007, 3);
  timing.transportWaitMs = 3000;  // a real quiet wait: only the stop event may end it
  timing.transportQuietWaits = 10;
  timing.stopCheckMs = 100;
  auto sync = make();
  ASSERT_TRUE(sync->Start());
  // Wait for the summary first, so the thread has got through a pass with a server that answers
  // before it falls silent.
  ASSERT_TRUE(eventually([&] { return !column("select value from tTemp1").empty(); }));
  fakes::GameMenuScript silent;
  silent.mode = fakes::GameMenuMode::Silent;
  fake->setScript(silent);
  // Counted after the silent script is set, so the package waited for is one that gets no answer.
  // Stop then arrives while the thread is in the middle of an exchange.
  const size_t seen = fake->packageCount();
  ASSERT_TRUE(fake->waitForPackages(seen + 1, 5000));
  const auto t0 = Clock::now();
  EXPECT_TRUE(sync->Stop());
  // The limit is below one 3000 ms transport wait, so running out the waits could not pass; the
  // stop check every 100 ms has to end it.
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
}

// Stop gives up after stopWaitMs and returns false while the thread is stuck inside the task list.
// The thread must then run on without its owner and without touching the server.
TEST_F(ExtSyncE2e, AbandonedThreadWritesNothingMore) {
  tasks->add(8007, 3);
  timing.stopWaitMs = 100;
  auto sync = make();
  {
    // Set before Start, so the first list call is certain to block.
    std::lock_guard lock(tasks->mutex);
    tasks->hold = true;
  }
  ASSERT_TRUE(sync->Start());
  {
    std::unique_lock lock(tasks->mutex);
    ASSERT_TRUE(tasks->listed.wait_for(lock, std::chrono::seconds(5), [&] { return tasks->listCalls > 0; }));
  }
  EXPECT_FALSE(sync->Stop());
  sync.reset();  // the owner is gone while its thread still runs
  // Taken while the thread is still held, so a package sent after the release would raise the
  // count.
  const size_t before = fake->packageCount();
  {
    // Changing hold under the mutex keeps the waiting thread from missing the notify between
    // testing its condition and going to sleep.
    std::lock_guard lock(tasks->mutex);
    tasks->hold = false;
  }
  tasks->released.notify_all();
  // Fifteen times passMs, room for a surviving thread to write if it were going to.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(fake->packageCount(), before);
  EXPECT_TRUE(column("select gid || '' from tTemp3").empty());
}

// With the fake gone nobody listens on the port. Three failures per line and a 1 ms pass bring the
// log line up quickly.
TEST_F(ExtSyncE2e, UnreachableServerIsLoggedOncePerSixtyConnects) {
  fake.reset();
  timing.passMs = 1;
  timing.connectFailuresPerLog = 3;
  auto sync = make();
  ASSERT_TRUE(sync->Start());
  ASSERT_TRUE(eventually([&] { return log.has("info extern task thread connect svr fail"); }));
  EXPECT_TRUE(sync->Stop());
  EXPECT_TRUE(log.has("info check extern task thread exit"));
}

TEST_F(ExtSyncE2e, KxtoolRunsOnePassAndPrintsEveryPackage) {
  // The program is a separate process that cannot see the injected clock, so the request carries
  // the real time to stay within the 15-second limit.
  exec(fmt::format("insert into tTemp4 values(7000,'68',{},0)", int64_t(std::time(nullptr))));
  // The port reaches the child through a timing file named in the environment, which has to be set
  // before the program is run.
  platform_test::writeFile(dir.file("timing.ini"), fmt::format("[servers]\nextsync_port={}\n", port));
  ::setenv("KX_TIMING_FILE", dir.file("timing.ini").c_str(), 1);
  const std::string kxtool = buildProgram("kxtool");
  ProgramResult r = runProgram({kxtool, "--datadir", dir.path(), "extsync", "pass", "--ip", "127.0.0.1"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // There are no progress tasks, so no CMD_DB_EXEC_TEXT line is printed, and the summary ends in 0
  // where the fixture's services would give 1650000000.
  EXPECT_EQ(r.out,
            "CMD_DB_DML status=0 sql=update tTemp4 set flag=1 where flag=0 and gid >= 4000 and gid <= 20000;\n"
            "CMD_DB_QUERY_TEXT status=0 sql=select gid,param,time from tTemp4 where  flag=1 and gid >= 4000 and gid <= 20000\n"
            "CMD_DB_DML status=0 sql=delete from tTemp4 where flag=1 and gid >= 4000 and gid <= 20000;\n"
            "CMD_DB_DML status=0 sql=insert into tTemp1(name,value) values('infos','CDE;102400;20;0') on conflict(name) "
            "do update set value = 'CDE;102400;20;0';\n");
  EXPECT_TRUE(column("select gid || '' from tTemp4").empty());
  // The exit codes are kept apart: 1 when the server cannot be reached, 2 when the command line is
  // incomplete, here --ip without a value.
  fake.reset();
  r = runProgram({kxtool, "--datadir", dir.path(), "extsync", "pass", "--ip", "127.0.0.1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(runProgram({kxtool, "extsync", "pass", "--ip"}).exitCode, 2);
  ::unsetenv("KX_TIMING_FILE");
}

}  // namespace
