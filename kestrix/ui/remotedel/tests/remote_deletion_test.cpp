// The remote deletions against the fake game-menu server's additional database on its real port
// 12200 inside the test's private network; the server's address from a planted "trovgamemgr64"
// record; a real kestrix.dat, game disks mapped to folders of the test, the real P2pManager over
// the scripted engine, cycles shortened.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kestrix/common/game_server.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/tests/log_capture.h"
#include "kestrix/common/tests/run_program.h"
#include "kestrix/download/manager/tests/manager_fixture.h"
#include "kestrix/ui/gamefolders/tests/recording_notices.h"
#include "kestrix/ui/pages/downloaded/downloaded_shared.h"
#include "kestrix/ui/remotedel/remote_deletion.h"
#include "kestrix/ui/shell/app_shell.h"
#include "platform/little_endian.h"
#include "platform/service_store.h"
#include "testing/fake-gamemenu/fake_gamemenu.h"
#include "testing/fake-gamemenu/sql_probe.h"
#include "testing/netns/private_network.h"

namespace {

namespace fs = std::filesystem;
using kestrix::RemoteDeleteExchange;

// A query reply body: u32 rows, u32 columns, the integer cells row by row.
std::vector<uint8_t> ReplyBody(uint32_t columns, const std::vector<uint32_t>& cells) {
  // Eight bytes of header, then four for each cell: 2 columns with the cells {3999, 1, 20001, 0}
  // make 2 rows and 24 bytes.
  std::vector<uint8_t> body(8 + 4 * cells.size());
  // Zero columns would divide by zero, so such a reply says 0 rows.
  platform::storeU32(body.data(), columns ? uint32_t(cells.size() / columns) : 0);
  platform::storeU32(body.data() + 4, columns);
  for (size_t i = 0; i < cells.size(); ++i) platform::storeU32(body.data() + 8 + 4 * i, cells[i]);
  return body;
}

fakes::GameMenuScript WithBody(std::vector<uint8_t> body) {
  fakes::GameMenuScript s;
  s.body = std::move(body);
  return s;
}
fakes::GameMenuScript WithStatus(uint32_t status) {
  fakes::GameMenuScript s;
  s.status = status;
  return s;
}
fakes::GameMenuScript WithMode(fakes::GameMenuMode mode) {
  fakes::GameMenuScript s;
  s.mode = mode;
  return s;
}

// Runs whole cycles against a fake server with an SQL backend, while the local database, the task
// manager and the folders are real. Most tests call Cycle() on their own thread, so that only the
// folder deletions run beside them; two start the real thread to test how it ends.
class remote_deletion : public ManagerTest {
 protected:
  void SetUp() override {
    // The skip leaves SetUp at once, so the members filled below stay null, and TearDown, which
    // still runs, has to allow for that.
    if (!testing::inPrivateNetwork()) GTEST_SKIP() << "needs a private network for port 12200";
    ManagerTest::SetUp();
    fs::create_directories(dir.file("services"));
    fs::create_directories(dir.file("gm/config"));
    std::ofstream(dir.file("gm/config/config.ini")) << "[config]\nserverip=127.0.0.1\n";
    setenv("KX_SERVICE_ROOT", dir.file("services").c_str(), 1);
    platform::ServiceConfig c;
    c.name = kGameServerService;
    c.binaryPathName = dir.file("gm/trovgamemgr64");
    c.foreign = true;
    c.foreignState = 4;
    ASSERT_EQ(platform::ServiceStore(dir.file("services")).writeConfig(c), 0u);

    tables = std::make_shared<fakes::SqlBackend>(fakes::gameMenuSchema("external.sql"));
    fake = std::make_unique<fakes::FakeGameMenu>("127.0.0.1", 12200);
    fake->setSqlBackend(tables);

    services.folders.db = &db;
    services.folders.manager = manager.get();
    // Read through the fixture at each call, so a cycle sees the drive map as it is at that
    // moment.
    services.folders.drives = [this] { return drives; };
    services.folders.folders = {20, 5};
    services.folders.notices = notices;
    // Passes on only row removals whose exchange went through. It looks up onRowDeleted at each
    // call, so a test can set it after SetUp.
    services.onExchange = [this](const RemoteDeleteExchange& e) {
      if (e.command == kestrix::CMD_DB_DML && e.transport == 0 && onRowDeleted) onRowDeleted(e.sql);
    };
    // Short times keep the tests quick: a silent peer is given up after 3 quiet waits of 200 ms,
    // about 600 ms.
    timing.cycleMs = 20;
    timing.connectSeconds = 1;
    timing.transportWaitMs = 200;
    timing.transportQuietWaits = 3;
    timing.stopCheckMs = 20;
    shared = std::make_shared<DownloadedShared>(AppShell::PageSlot(3));
    client = std::make_unique<kestrix::RemoteDeleteClient>(nullptr, timing, shared->quit);
    client->observer = [this](const RemoteDeleteExchange& e) { services.onExchange(e); };
  }
  void TearDown() override {
    // Null when SetUp skipped or failed before creating it.
    if (shared) {
      // Has to come before the wait, since the folder-deletion threads look at this event to end
      // early.
      shared->quit->set();
      while (shared->FolderThreadCount() != 0 && shared->CloseEndedFolderThreads() == 0) {
      }
    }
    // The client goes before the server it may still be connected to.
    client.reset();
    fake.reset();
    unsetenv("KX_SERVICE_ROOT");
    ManagerTest::TearDown();
  }

  // Takes SQL tuples, such as "(5001,1),(5002,0)", each a gid and its flag.
  void Requests(const std::string& values) { fakes::execSql(*tables, "insert into tTemp2(gid, flag) values " + values); }
  // The rows still on the server, as "gid:flag" in gid order.
  std::vector<std::string> Left() { return fakes::queryColumn(*tables, "select gid || ':' || flag from tTemp2 order by gid"); }
  std::vector<std::string> Sent(uint32_t command) const {
    std::vector<std::string> out;
    for (const auto& p : fakes::receivedOf(*fake, command)) out.push_back(p.sql);
    return out;
  }
  bool Cycle() { return kestrix::RunRemoteDeletionCycle(*client, shared, services, timing); }
  // Waits for every folder-deletion thread the cycles started.
  void JoinFolderThreads() {
    // Ended threads are collected at each poll, as the count falls to zero only once they have
    // been closed.
    ASSERT_TRUE(Poll([&] {
      shared->CloseEndedFolderThreads();
      return shared->FolderThreadCount() == 0;
    }));
  }
  std::vector<uint32_t> Pending() {
    std::lock_guard<std::mutex> lock(shared->pageMutex);
    return shared->pendingRemoteRemovals;
  }
  std::string Folder(uint32_t gid) const { return dir.file("d/mydepot/" + std::to_string(gid)); }
  std::string Path(uint32_t gid) const { return "D:\\mydepot\\" + std::to_string(gid) + "\\"; }
  // The path is stored even when no folder is made, which gives a game that has a path but nothing
  // on disk.
  void LocalGame(uint32_t gid, int status, bool folder) {
    if (folder) {
      fs::create_directories(Folder(gid) + "/data");
      platform_test::writeFile(Folder(gid) + "/data/a.pak", "pak");
    }
    AddGame(gid, "g" + std::to_string(gid), 1, 1, Path(gid));
    db.Execute("UPDATE tGameList SET status=" + std::to_string(status) + " WHERE gid=" + std::to_string(gid));
  }

  LogCapture log;
  std::shared_ptr<fakes::SqlBackend> tables;
  std::unique_ptr<fakes::FakeGameMenu> fake;
  kestrix::RemoteDeletionServices services;
  kestrix::RemoteDeleteTiming timing;
  std::shared_ptr<DownloadedShared> shared;
  std::unique_ptr<kestrix::RemoteDeleteClient> client;
  std::shared_ptr<RecordingNotices> notices = std::make_shared<RecordingNotices>();
  // Called on the thread that does the exchange, which is the test's own when it uses Cycle().
  std::function<void(const std::string&)> onRowDeleted;
};

TEST_F(remote_deletion, FourHundredFiftyRowsAreReadInThreePagesAndEveryRowIsCleared) {
  std::string values;
  // Gids 4000 to 4449, none with a local game, so each takes the shortest way to the pending
  // removals.
  for (uint32_t gid = 4000; gid < 4450; ++gid) values += (values.empty() ? "(" : ",(") + std::to_string(gid) + ",0)";
  Requests(values);
  ASSERT_TRUE(Cycle());
  const std::string head = "select gid,flag from tTemp2 where gid >= 4000 and gid <= 20000 order by gid asc limit 200 offset ";
  // The pages hold 200, 200 and 50 rows. The short third page ends the read, so no query with
  // offset 600 follows.
  EXPECT_EQ(Sent(kestrix::CMD_DB_QUERY_TEXT), (std::vector<std::string>{head + "0;", head + "200;", head + "400;"}));
  EXPECT_TRUE(Left().empty());
  const auto deletes = Sent(kestrix::CMD_DB_DML);
  ASSERT_EQ(deletes.size(), 450u);
  EXPECT_EQ(deletes.front(), "delete from tTemp2 where gid = 4000");
  EXPECT_TRUE(Pending().empty());
}

// 3999 and 20001 lie one below and one above the range. Both have a local game with a folder and
// the query's own condition is bypassed, so a missing check on the reply would show as a deletion.
TEST_F(remote_deletion, GidsOutsideTheRangeInAReplyAreIgnoredHereToo) {
  LocalGame(3999, 1, true);
  LocalGame(20001, 1, true);
  fake->setSqlBackend(nullptr);  // the scripted reply stands for the database's
  fake->queueScripts({WithBody(ReplyBody(2, {3999, 1, 20001, 0}))});
  ASSERT_TRUE(Cycle());
  EXPECT_TRUE(Sent(kestrix::CMD_DB_DML).empty());
  EXPECT_TRUE(Pending().empty());
  for (uint32_t gid : {3999u, 20001u}) {
    EXPECT_EQ(Column(gid, "status"), 1);
    EXPECT_TRUE(fs::exists(Folder(gid)));
  }
  EXPECT_NE(log.text().find("2 rows outside gid 4000..20000 ignored"), std::string::npos);
}

TEST_F(remote_deletion, EachRequestIsCarriedOutByStatusAndFlagAndOnlyThenItsRowIsCleared) {
  LocalGame(5001, 1, true);   // flag 1: task, status 7, folder, status 0 without path, row
  LocalGame(5002, 1, true);   // flag 0: status 0 with its path, announced, row
  LocalGame(5003, 0, false);  // not downloaded, flag 0: row only
  LocalGame(5005, 7, true);   // being deleted: row only
  // Only 5001 gets a task. 5002 has none and must still count as released, or it would never be
  // decided as deleted.
  ASSERT_TRUE(Add(5001, true));
  kcore::TaskProp prop{};
  ASSERT_TRUE(manager->GetTaskProp(5001, &prop));
  Requests("(5001,1),(5002,0),(5003,0),(5004,1),(5005,1)");

  // Holds the decision with status and cleardir as they were at that moment, which shows that
  // status 7 was written before the outcome was reported.
  std::map<uint32_t, std::string> seenAtDecision;
  services.onDecision = [&](uint32_t gid, uint32_t, const std::u16string&, const std::string& decision) {
    // The first decision of each (a row still there at the next cycle is decided again).
    seenAtDecision.emplace(gid, decision + "|" + std::to_string(Column(gid, "status")) + "|" +
                          std::to_string(Column(gid, "cleardir")));
  };
  std::map<std::string, std::string> seenAtRowDeletion;
  onRowDeleted = [&](const std::string& sql) {
    // The gid is what follows the last space of the statement, 5001 in "delete from tTemp2 where
    // gid = 5001".
    const uint32_t gid = uint32_t(std::stoul(sql.substr(sql.rfind(' ') + 1)));
    // Records the local state when the server's row goes, to show that the local work was finished
    // by then.
    seenAtRowDeletion[sql] = std::to_string(Column(gid, "status")) + "|" + TextColumn(gid, "gsvrpath") + "|" +
                             (fs::exists(Folder(gid)) ? "folder" : "gone");
  };
  ASSERT_TRUE(Cycle());
  JoinFolderThreads();
  // The folder thread may queue 5001 too late for the first cycle. Its row then makes this fetch
  // non-empty and the removals run. The game is by now in status 0 without a path, so it is
  // decided again as having no folder and queued a second time, which does no harm.
  ASSERT_TRUE(Cycle());

  EXPECT_TRUE(Left().empty());
  EXPECT_FALSE(manager->GetTaskProp(5001, &prop));
  EXPECT_EQ(seenAtDecision[5001], "deleted, folder being removed|7|1");
  EXPECT_EQ(seenAtDecision[5002], "deleted, folder kept|7|0");  // a folder that stays never has cleardir
  // 5004 is left out, as it has no local record to compare; its row is checked on its own below.
  // 5003 never had a folder, hence "gone" beside a path that is kept.
  struct Case {
    uint32_t gid;
    int status;
    std::string path;
    bool folder;
    std::string atRowDeletion;
  } cases[] = {
      {5001, 0, "", false, "0||gone"},
      {5002, 0, Path(5002), true, "0|" + Path(5002) + "|folder"},
      {5003, 0, Path(5003), false, "0|" + Path(5003) + "|gone"},
      {5005, 7, Path(5005), true, "7|" + Path(5005) + "|folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gid);
    EXPECT_EQ(Column(c.gid, "status"), c.status);
    EXPECT_EQ(TextColumn(c.gid, "gsvrpath"), c.path);
    EXPECT_EQ(fs::exists(Folder(c.gid)), c.folder);
    EXPECT_EQ(seenAtRowDeletion["delete from tTemp2 where gid = " + std::to_string(c.gid)], c.atRowDeletion);
  }
  EXPECT_EQ(seenAtRowDeletion.count("delete from tTemp2 where gid = 5004"), 1u);
  // 5001 lost its folder and is not announced; 5002 kept its folder and is.
  EXPECT_EQ(notices->removals, (std::vector<std::pair<uint32_t, bool>>{{5002, false}}));
  // Removing a game's folder must leave the depot folder above it.
  EXPECT_TRUE(fs::exists(dir.file("d/mydepot")));
  EXPECT_NE(log.text().find("remote delete request,gid=5001,flag=1,path=" + Path(5001)), std::string::npos);
}

// Three bad replies: a wrong column count, an error status, and a body whose header promises more
// cells than follow. Each must count as no requests at all, not as a shorter list, and the cycle
// still returns true, so the thread would go on.
TEST_F(remote_deletion, AFailedReadCarriesNothingOut) {
  struct Case {
    const char* name;
    fakes::GameMenuScript script;
    const char* line;
  } cases[] = {
      {"three columns", WithBody(ReplyBody(3, {5001, 1, 0})), "error get del game info fail,column count=3"},
      {"status 1", WithStatus(1), "error get del game info fail"},
      {"short reply", WithBody({5, 0, 0, 0, 2, 0, 0, 0, 0x89, 0x13, 0, 0}),
       "error ★get del game info exception"},
  };
  LocalGame(5001, 1, true);
  Requests("(5001,1)");
  fake->setSqlBackend(nullptr);  // the scripted replies stand for the database's
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->queueScripts({c.script});
    const size_t before = fake->packageCount();
    ASSERT_TRUE(Cycle());
    // One package a cycle: a failed read is not repeated before the next cycle and no removal
    // follows it.
    EXPECT_EQ(fake->packageCount(), before + 1);
    EXPECT_NE(log.text().find(std::string(c.line) + "\n"), std::string::npos);
  }
  EXPECT_TRUE(Sent(kestrix::CMD_DB_DML).empty());
  EXPECT_EQ(Column(5001, "status"), 1);
  EXPECT_EQ(Left(), std::vector<std::string>{"5001:1"});
}

// The first cycle opens the connection, the second finds it closed by the server, the third has to
// open another. That makes two connections in all.
TEST_F(remote_deletion, AClosedConnectionIsOpenedAgainAtTheNextCycle) {
  ASSERT_TRUE(Cycle());
  fake->queueScripts({WithMode(fakes::GameMenuMode::Close)});
  ASSERT_TRUE(Cycle());
  EXPECT_FALSE(client->Connected());
  EXPECT_NE(log.text().find("error get del game info fail,net err=-1\n"), std::string::npos);
  Requests("(4100,0)");
  ASSERT_TRUE(Cycle());
  EXPECT_TRUE(Left().empty());
  EXPECT_EQ(fake->connectionCount(), 2u);
}

// With no server each cycle fails to connect yet returns true, as only a stop ends the thread. The
// log must not get a line for each attempt.
TEST_F(remote_deletion, SixtyRefusedConnectsWriteOneLine) {
  fake.reset();
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(Cycle());
  const std::string text = log.text();
  size_t lines = 0;
  for (size_t at = text.find("external thread connect svr err"); at != std::string::npos;
       at = text.find("external thread connect svr err", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u);
}

TEST_F(remote_deletion, RemovalsStopWhenTheCyclesTimeIsUsedAndGoOnAtTheNext) {
  timing.removeBudgetMs = 0;  // the time is used up by the first removal
  Requests("(4100,0),(4101,0),(4102,0)");
  ASSERT_TRUE(Cycle());
  EXPECT_EQ(Sent(kestrix::CMD_DB_DML), std::vector<std::string>{"delete from tTemp2 where gid = 4100"});
  // 4100 went before the time was looked at; the other two wait in the queue.
  EXPECT_EQ(Pending(), (std::vector<uint32_t>{4101, 4102}));
  ASSERT_TRUE(Cycle());
  EXPECT_EQ(Sent(kestrix::CMD_DB_DML).size(), 2u);
  // The second fetch reads 4101 and 4102 again, so the queue becomes 4101, 4102, 4101, 4102. One
  // removal takes 4101 from its front and leaves the row of 4102.
  EXPECT_EQ(Left(), std::vector<std::string>{"4102:0"});
}

TEST_F(remote_deletion, ARowTheServerRefusesThreeTimesIsDroppedAndClearedAtALaterCycle) {
  Requests("(4100,0)");
  fakes::GameMenuScript refuse;
  refuse.statusFor = {{kestrix::CMD_DB_DML, 1}};
  fake->setScript(refuse);
  ASSERT_TRUE(Cycle());
  // Three refusals end the attempts. RemoveRow then does not report a stop, so the gid is not put
  // back in front and cannot block the queue.
  EXPECT_EQ(Sent(kestrix::CMD_DB_DML).size(), 3u);
  EXPECT_TRUE(Pending().empty());
  EXPECT_EQ(Left(), std::vector<std::string>{"4100:0"});
  fake->setScript({});
  ASSERT_TRUE(Cycle());
  // The row was still on the server, so the fetch brought it again, and the fourth statement
  // cleared it.
  EXPECT_EQ(Sent(kestrix::CMD_DB_DML).size(), 4u);
  EXPECT_TRUE(Left().empty());
}

// The gids from 4000 to 20000 are 16001. Eighty pages of 200 hold 16000, so 81 pages are enough
// for an honest answer, and a longer read must be cut off.
TEST_F(remote_deletion, APeerAnsweringFullPagesForEverIsReadEightyOnePagesAndTheCycleGoesOn) {
  std::vector<uint32_t> cells;
  for (uint32_t gid = 4000; gid < 4200; ++gid) cells.insert(cells.end(), {gid, 0});
  fake->setSqlBackend(nullptr);
  fake->setScript(WithBody(ReplyBody(2, cells)));
  ASSERT_TRUE(Cycle());
  EXPECT_EQ(Sent(kestrix::CMD_DB_QUERY_TEXT).size(), 81u);
  // Each page repeats the same 200 gids. They are merged in the request list, so 200 rows are
  // removed and not 16200.
  EXPECT_EQ(Sent(kestrix::CMD_DB_DML).size(), 200u);
  EXPECT_NE(log.text().find("read stopped after 81 pages"), std::string::npos);
}

TEST_F(remote_deletion, TheQuitEventEndsTheThreadMidExchangeWithThePageMutexFree) {
  // 1000 waits of 200 ms are 200 seconds, far beyond the 3 seconds allowed for the join below.
  timing.transportQuietWaits = 1000;  // only the quit event ends the exchange
  Requests("(4100,0),(4101,0)");
  fake->setScript(WithMode(fakes::GameMenuMode::Silent));
  fake->queueScripts({fakes::GameMenuScript{}});  // the read is answered, the removal is not
  platform::Thread thread = kestrix::StartRemoteDeletionWith(shared, services, timing);
  // The second package is the removal of 4100, so at this point that gid is out of the queue and
  // in the exchange.
  ASSERT_TRUE(fake->waitForPackages(2, 10000));
  // The removal waits on the network without the page mutex: a folder thread could queue now.
  ASSERT_TRUE(shared->pageMutex.try_lock());
  shared->pageMutex.unlock();
  shared->quit->set();
  EXPECT_TRUE(thread.joinFor(3000));
  EXPECT_TRUE(log.has("info external thread recv exit notify"));
  // 4100 is back in front of 4101, the order it had before the stop.
  EXPECT_EQ(Pending(), (std::vector<uint32_t>{4100, 4101}));
  EXPECT_EQ(Left().size(), 2u);
}

TEST_F(remote_deletion, AnAbandonedThreadExchangesAndLogsNothingMore) {
  Requests("(4100,0)");
  fake->setScript(WithMode(fakes::GameMenuMode::Silent));
  platform::Thread thread = kestrix::StartRemoteDeletionWith(shared, services, timing);
  // Taken before the thread is abandoned, so the test can still learn when it ends.
  const std::shared_ptr<platform::Event> finished = thread.finishedEvent();
  ASSERT_TRUE(fake->waitForPackages(1, 10000));
  thread.abandon();
  // The read gives up after its quiet waits; the thread then ends on its own, without its exit
  // line and without a second read.
  ASSERT_TRUE(finished->wait(10000));
  // The read was the only exchange: no removal and no second cycle came after it.
  EXPECT_EQ(fake->packageCount(), 1u);
  EXPECT_FALSE(log.has("info external thread recv exit notify"));
  EXPECT_EQ(Left(), std::vector<std::string>{"4100:0"});
}

TEST_F(remote_deletion, KxtoolRunsOneCycleOnTheLocalDatabaseAndPrintsWhatItDid) {
  LocalGame(5003, 0, false);
  Requests("(4100,1),(5003,0)");
  // The tool opens the test's kestrix.dat with the game disks of the test; the server's address
  // comes from the planted record.
  platform_test::writeFile(dbDir.file("config.ini"), "[drives]\nD=" + dir.file("d") + "\n");
  const ProgramResult r = runProgram({buildProgram("kxtool"), "--datadir", dbDir.path(), "remotedel", "once"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string head = "select gid,flag from tTemp2 where gid >= 4000 and gid <= 20000 order by gid asc limit 200 offset ";
  // 5003 comes before 4100 although its gid is higher, because games with a local record are
  // decided first. The removals follow the order of the queue.
  EXPECT_EQ(r.out, "CMD_DB_QUERY_TEXT status=0 sql=" + head + "0;\n"
                   "request gid=5003 flag=0 path=" + Path(5003) + " not downloaded: row only\n"
                   "request gid=4100 flag=1 path= no local game: row only\n"
                   "CMD_DB_DML status=0 sql=delete from tTemp2 where gid = 5003\n"
                   "CMD_DB_DML status=0 sql=delete from tTemp2 where gid = 4100\n");
  EXPECT_TRUE(Left().empty());
  fake.reset();
  const ProgramResult down = runProgram({buildProgram("kxtool"), "--datadir", dbDir.path(), "remotedel", "once", "--ip", "127.0.0.1"});
  // With the server gone the read fails before any statement is sent, so the printed sql is empty
  // and the tool reports failure in its exit code.
  EXPECT_EQ(down.exitCode, 1);
  EXPECT_EQ(down.out, "CMD_DB_QUERY_TEXT failed=-1 sql=\n");
}

}  // namespace
