// The game-DB client against the fake game-menu server's SQL service on the r7625 tables: the
// game write with its statements as the service reads them, bad replies, the pool and its
// keep-alive passes, stopping, and descriptors after connections the service resets.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_header.h"
#include "kestrix/common/net/pkg_helper.h"
#include "kestrix/common/net/tcp_transport.h"
#include "kestrix/common/tests/data_dir_fixture.h"
#include "kestrix/common/tests/eventually.h"
#include "kestrix/common/tests/log_capture.h"
#include "kestrix/common/tests/run_program.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/servers/r7625/cdb_mgr.h"
#include "kestrix/servers/r7625/r7625_sql.h"
#include "testing/fake-gamemenu/fake_gamemenu.h"
#include "testing/fake-gamemenu/sql_probe.h"
#include "testing/netns/private_network.h"

using namespace kestrix;

namespace {

constexpr uint32_t kManualPasses = 3600 * 1000;  // the test runs every pass after the first itself

// The directory iterator's own descriptor is counted as well, in every call alike, so two counts
// can be compared.
size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Gives each test a fake service with its own database and the settings for a client. The client
// is a local of the test body and so ends before the fixture's members, which its threads still
// use through the settings.
class CDBmgrTest : public testing::Test {
 protected:
  void SetUp() override {
    // On the service's own port inside the test's private network, else on a free one.
    fake = std::make_unique<fakes::FakeGameMenu>("127.0.0.1", testing::inPrivateNetwork() ? 5762 : 0);
    // One class row with the preferred id and two areas. The second area id, A'2, holds a quote so
    // that the tests notice a missing escape.
    db = std::make_shared<fakes::SqlBackend>(fakes::gameMenuSchema("r7625.sql") + "\ninsert into tClass values('" +
                                             kPreferredClassId +
                                             "','games');"
                                             "\ninsert into tPcArea values('1','hall'),('A''2','vip');");
    fake->setSqlBackend(db);
    settings.port = fake->port();
    settings.heartbeatMs = kManualPasses;
    settings.transportWaitMs = 200;
    settings.transportQuietWaits = 2;
    settings.appExiting = [this] { return exiting.load(); };
  }

  // Waits until the first keep-alive pass has pooled its connection; otherwise that pass could
  // overlap a test's own KeepAlive() and make the connection counts unpredictable. The check is an
  // EXPECT because a fatal gtest assertion cannot be used in a function that returns a value.
  std::unique_ptr<CDBmgr> start() {
    auto c = std::make_unique<CDBmgr>(settings);
    EXPECT_TRUE(eventually([&] { return c->PooledSockets().size() == 1; }));  // the first pass
    return c;
  }

  // gfirstdowntime is left at 0, which makes WriteGame fill it from gupdatetime; a test that wants
  // another value sets it afterwards.
  static std::shared_ptr<dbformat> game(uint32_t gid, const std::u16string& name) {
    auto g = std::make_shared<dbformat>();
    *g = dbformat{};
    g->gid = gid;
    CopyDbFormatText(g->gname, name);
    CopyDbFormatText(g->grungame, u"run.exe");
    CopyDbFormatText(g->gsvrpath, u"D:\\mydepot\\" + std::u16string(u"8006") + u"\\");
    CopyDbFormatText(g->gclipath, u"C:\\games\\");
    CopyDbFormatText(g->gmemo, u"memo");
    g->gsize = 1024;
    g->idcver = 7;
    g->svrver = 8;
    g->gupdatetime = 1650000000;
    g->idcuptime = 1640000000;
    g->idcdate = 20240101;
    g->idcclick = 55;
    return g;
  }

  // Filters by command and keeps the order of arrival, so heartbeats and icon packages do not
  // disturb a comparison of statements.
  std::vector<fakes::ReceivedPackage> ofCommand(uint32_t command) const {
    std::vector<fakes::ReceivedPackage> out;
    for (const auto& p : fake->received())
      if (p.command == command) out.push_back(p);
    return out;
  }
  std::vector<std::string> statements() const {
    std::vector<std::string> out;
    for (const auto& p : ofCommand(CMD_DB_QUERY_TEXT)) out.push_back(p.sql);
    return out;
  }

  LogCapture log;
  // Atomic because the client's keep-alive thread may read it through appExiting while a test sets
  // it.
  std::atomic<bool> exiting{false};
  R7625Settings settings;
  std::shared_ptr<fakes::SqlBackend> db;
  std::unique_ptr<fakes::FakeGameMenu> fake;
};

TEST_F(CDBmgrTest, ANewGameIsInsertedWithOneRunTypeRowPerAreaAndItsIcon) {
  auto c = start();
  auto row = game(8006, u"It's");
  ASSERT_TRUE(c->WriteGame(row));
  EXPECT_EQ(row->gfirstdowntime, 1650000000u);  // no first download yet: the update time
  const std::vector<std::string> want = {
      "SELECT * FROM tClass WHERE CID='{39F925AE-5972-454C-86DD-5A554F2C73A2}';",
      "SELECT gid FROM tgamelist WHERE gid=8006;",
      "INSERT INTO tGameList(GID,CID,gname,grungame,gsvrpath,gclipath,gmemo,gsize,idcver,svrver,gupdatetime,"
      "idcuptime,gfirstdowntime,idcdate,status,idcclick)  VALUES(8006,'{39F925AE-5972-454C-86DD-5A554F2C73A2}',"
      "'It''s','run.exe','D:\\mydepot\\8006\\','C:\\games\\','memo',1024,7,8,1650000000,1640000000,1650000000,"
      "20240101,1,55);",
      "SELECT AID FROM tPcArea",
      "INSERT INTO tRunType(GID,AID,runtype) VALUES(8006,'1','1')",
      "INSERT INTO tRunType(GID,AID,runtype) VALUES(8006,'A''2','1')",
  };
  // Compares the whole list, so an additional, missing or reordered statement fails as well.
  EXPECT_EQ(statements(), want);
  EXPECT_EQ(fakes::queryColumn(*db, "select gname || '|' || status || '|' || CID from tgamelist where GID=8006"),
            std::vector<std::string>{"It's|1|{39F925AE-5972-454C-86DD-5A554F2C73A2}"});
  // The doubled quote exists only in the statement text; the stored id is A'2 again.
  EXPECT_EQ(fakes::queryColumn(*db, "select AID from tRunType where GID=8006"), (std::vector<std::string>{"1", "A'2"}));

  const auto icons = ofCommand(CMD_GAME_ICON);
  ASSERT_EQ(icons.size(), 1u);
  const std::u16string path = u"D:\\mydepot\\8006\\8006.ico";
  EXPECT_EQ(icons[0].magic, kPkgMagicGkp);
  EXPECT_EQ(icons[0].subCommand, 0u);
  // The path has 24 units, so the package is 2 * 24 + 54 = 102 bytes: a 40-byte header and a
  // 62-byte body, made of three 4-byte numbers, 48 bytes of text and 2 more bytes.
  EXPECT_EQ(icons[0].totalLength, 2 * path.size() + 54);
  ASSERT_EQ(icons[0].body.size(), 2 * path.size() + 14);
  EXPECT_EQ(loadU32(icons[0].body.data()), 3u);
  EXPECT_EQ(loadU32(icons[0].body.data() + 4), 8006u);
  EXPECT_EQ(loadU32(icons[0].body.data() + 8), path.size());
  EXPECT_TRUE(log.has("info [into db]game: 8006, It's."));
}

TEST_F(CDBmgrTest, AnExistingGameIsUpdatedAndItsRunTypesInsertedAgain) {
  auto c = start();
  ASSERT_TRUE(c->WriteGame(game(8006, u"first")));
  const size_t before = statements().size();
  auto row = game(8006, u"second");
  // A first-download time that is already set must reach the UPDATE unchanged instead of being
  // replaced by the update time.
  row->gfirstdowntime = 1600000000;
  ASSERT_TRUE(c->WriteGame(row));
  const auto sent = statements();
  // Class look-up, game look-up, the main statement, the area query and one tRunType insert for
  // each of the two areas make 6; the main statement is therefore at before + 2.
  ASSERT_EQ(sent.size() - before, 6u);
  EXPECT_EQ(sent[before + 2],
            "UPDATE tGameList SET gname='second',grungame='run.exe',gsvrpath='D:\\mydepot\\8006\\',gclipath='C:\\games\\',"
            "gmemo='memo',gsize=1024,idcclick=55,idcver=7,svrver=8,gfirstdowntime=1600000000,gupdatetime=1650000000,"
            "idcuptime=1640000000,idcdate=20240101,status=1 WHERE gid=8006;");
  // Two areas times two writes: the second write adds its rows beside the first ones and replaces
  // nothing.
  EXPECT_EQ(fakes::queryColumn(*db, "select count(*) || '' from tRunType where GID=8006"),
            std::vector<std::string>{"4"});
  EXPECT_EQ(fakes::queryColumn(*db, "select gname from tgamelist where GID=8006"), std::vector<std::string>{"second"});
}

TEST_F(CDBmgrTest, TheSecondClassIdWhenTheFirstIsAbsent) {
  // With no class row the look-up returns 0 rows, which selects the fallback id.
  fakes::execSql(*db, "delete from tClass");
  auto c = start();
  auto row = game(9, u"g");
  ASSERT_TRUE(c->WriteGame(row));
  EXPECT_EQ(WideToUtf8(DbFormatText(row->CID)), kFallbackClassId);
  EXPECT_EQ(fakes::queryColumn(*db, "select CID from tgamelist where GID=9"),
            std::vector<std::string>{kFallbackClassId});
}

// Each case breaks one step of the sequence and checks the log line together with the result. The
// cases share one database, so each must remove what would change the next one's path.
TEST_F(CDBmgrTest, FailuresOfTheGameWrite) {
  fakes::GameMenuScript shortReply;  // status 0 and 4 bytes of body: 44 bytes
  shortReply.bodyBytes = 4;
  fakes::GameMenuScript refused;
  refused.statusFor[CMD_DB_QUERY_TEXT] = 1;
  const fakes::GameMenuScript normal;
  struct Case {
    const char* what;
    // Scripts are used up one per statement: two normal ones let both look-ups through, and the
    // third then hits the INSERT.
    std::vector<fakes::GameMenuScript> scripts;  // for the statements in their order
    bool withoutSql;                             // the scripted replies replace the database's
    std::string areaValue;                       // added to tPcArea when not empty
    const char* line;
  } cases[] = {
      {"a 44-byte reply", {shortReply}, true, "", "warning [into db] unknown error."},
      {"a 128-unit area id", {}, false, std::string(128, 'x'), "warning [into db] unknown error."},
      {"the main statement refused", {normal, normal, refused}, false, "", "warning [into db] can't write game, gid: 8006, status: 1"},
      {"the class query refused reads as absent, the rest goes on", {refused}, false, "", "info [into db]game: 8006, g."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = start();
    fake->setSqlBackend(k.withoutSql ? nullptr : db);
    if (!k.areaValue.empty()) fakes::execSql(*db, "insert into tPcArea values('" + k.areaValue + "','long')");
    fake->queueScripts(k.scripts);
    const bool written = c->WriteGame(game(8006, u"g"));
    // The expected result is derived from the log line: the success line has "[into db]game"
    // without a space, while the failure lines have a space after the bracket.
    EXPECT_EQ(written, std::string(k.line).find("[into db]game") != std::string::npos);
    EXPECT_TRUE(log.has(k.line)) << log.text();
    if (!k.areaValue.empty()) fakes::execSql(*db, "delete from tPcArea where aname='long'");
    // Without this the next case would find gid 8006 and send an UPDATE instead of an INSERT.
    fakes::execSql(*db, "delete from tgamelist");
  }
  fake.reset();  // nobody listening: the look-up of the class cannot be made
  // Built directly, since start() would wait for a pooled connection that cannot come without a
  // server.
  auto c = std::make_unique<CDBmgr>(settings);
  EXPECT_FALSE(c->WriteGame(game(8006, u"g")));
  EXPECT_TRUE(log.has("warning [into db] can't query class."));
  EXPECT_FALSE(c->WriteGame(nullptr));
}

TEST_F(CDBmgrTest, QueryResultsAndABadReplyOnEitherThreadEndsNothing) {
  auto c = start();
  // Starts with an old entry to show that a query replaces the list instead of adding to it.
  std::vector<std::u16string> values = {u"stale"};
  EXPECT_EQ(c->Query("SELECT AID FROM tPcArea", &values), 2);
  EXPECT_EQ(values, (std::vector<std::u16string>{u"1", u"A'2"}));
  EXPECT_EQ(c->Query("SELECT AID FROM tPcArea"), 2);
  EXPECT_EQ(c->Query(""), 0);
  EXPECT_EQ(c->Query("SELECT AID FROM tPcArea WHERE 0"), 0);
  // Two area queries and the one with WHERE 0 were sent; an empty text returns before a connection
  // is taken.
  EXPECT_EQ(ofCommand(CMD_DB_QUERY_TEXT).size(), 3u);  // the empty text went nowhere

  fakes::GameMenuScript refused;
  refused.statusFor[CMD_DB_QUERY_TEXT] = 1;
  fake->queueScripts({refused});
  EXPECT_EQ(c->Query("abc", &values), 0);
  EXPECT_TRUE(values.empty());
  // 46 bytes plus two for each of the three units of "abc" make 52.
  EXPECT_EQ(fake->received().back().totalLength, 52u);
  // No script is left at this point, so the refusal comes from the database itself. Run shows
  // Refused here and Empty below, where Query would return 0 for both.
  EXPECT_EQ(c->Run("abc", nullptr).outcome, CDBmgr::Outcome::Refused);  // not SQL to the service: status 1
  EXPECT_EQ(c->Run("SELECT AID FROM tPcArea WHERE 0", nullptr).outcome, CDBmgr::Outcome::Empty);

  fakes::GameMenuScript shortReply;
  shortReply.bodyBytes = 4;
  fake->setSqlBackend(nullptr);
  fake->queueScripts({shortReply});
  EXPECT_EQ(c->Query("SELECT AID FROM tPcArea", &values), -1);
  EXPECT_TRUE(log.has("error [into db] query reply unreadable: packageex out of range"));
  // Run lets the reader's exception through where Query logs it and returns -1.
  EXPECT_THROW(c->Run("x", nullptr), std::out_of_range);  // the same reply again, seen by WriteGame

  // On the queue thread: each bad reply is logged, the thread goes on to the next statement.
  fake->queueScripts({shortReply});
  c->QueueStatement("SELECT 1");  // 44 bytes
  c->QueueStatement("SELECT 2");  // a bare header: 40 bytes
  // One line comes from the Query above and two from the queued statements; the Run call threw
  // without logging.
  ASSERT_TRUE(eventually([&] { return countOf(log.text(), "query reply unreadable") == 3; }));
  fake->setSqlBackend(db);
  // The row can only appear if the queue thread survived both bad replies.
  c->QueueStatement("INSERT INTO tPcArea VALUES('q','x')");
  EXPECT_TRUE(
      eventually([&] { return fakes::queryColumn(*db, "select AID from tPcArea where aname='x'").size() == 1; }));
}

TEST_F(CDBmgrTest, TenQueriesReuseOnePooledConnection) {
  auto c = start();
  const std::vector<TcpSocket> pool = c->PooledSockets();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(c->Query("SELECT AID FROM tPcArea"), 2);
  // Each query puts its connection back before the next one asks, so the pool holds the same
  // socket throughout and the service has seen a single connection.
  EXPECT_EQ(c->PooledSockets(), pool);
  EXPECT_EQ(fake->connectionCount(), 1u);
}

TEST_F(CDBmgrTest, KeepAliveAddsOneConnectionAPassThenHeartbeatsAndTheExitFlagEndsAPass) {
  auto c = start();
  // Together with the first pass from start() this makes two connections, and the next call three.
  // Passes that add a connection send no heartbeat, hence the 0 below; the fourth pass finds the
  // pool full and sends one on each connection.
  c->KeepAlive();
  ASSERT_EQ(c->PooledSockets().size(), 2u);
  c->KeepAlive();
  EXPECT_EQ(c->PooledSockets().size(), 3u);
  EXPECT_EQ(ofCommand(CMD_HEARTBEAT).size(), 0u);
  c->KeepAlive();
  const auto beats = ofCommand(CMD_HEARTBEAT);
  ASSERT_EQ(beats.size(), 3u);
  EXPECT_EQ(beats[0].magic, kPkgMagicGkp);
  EXPECT_EQ(beats[0].version, 256u);
  // A heartbeat is the bare 40-byte header without a body.
  EXPECT_EQ(beats[0].totalLength, 40u);
  EXPECT_EQ(c->PooledSockets().size(), 3u);
  EXPECT_EQ(fake->connectionCount(), 3u);

  exiting = true;
  c->KeepAlive();
  // Still the 3 from the pass before: the exit flag ended this one before its first heartbeat, and
  // the connections stay pooled.
  EXPECT_EQ(ofCommand(CMD_HEARTBEAT).size(), 3u);
  EXPECT_EQ(c->PooledSockets().size(), 3u);
}

TEST_F(CDBmgrTest, ShutdownTwiceEndsEachThreadAndClosesEachConnectionOnce) {
  auto c = start();
  c->KeepAlive();
  c->KeepAlive();
  ASSERT_EQ(c->PooledSockets().size(), 3u);
  // The queue thread has run a statement and waits again: its connection is back in the pool.
  c->QueueStatement("SELECT 1");
  // Without this wait the stop could catch the statement in mid-exchange, and its connection would
  // be missing from the 3 counted at the shutdown.
  ASSERT_TRUE(c->WaitQueueIdle(30000));
  c->Shutdown();
  c->Shutdown();
  EXPECT_EQ(countOf(log.text(), "info [into db] client shut down, threads ended, sockets closed: 3"), 1u);
  EXPECT_TRUE(log.has("info [into db] client already shut down, sockets closed: 0"));
  // Three lines after two calls: the second Shutdown found an empty pool and closed nothing again.
  EXPECT_EQ(countOf(log.text(), "info Close, ip: 127.0.0.1, port: " + std::to_string(fake->port())), 3u);
  ASSERT_TRUE(eventually([&] {
    size_t closed = 0;
    // The comparison adds 1 for each close event. The service notices the closes a little later
    // than the client makes them, so the count is polled.
    for (const auto& e : fake->connectionEvents()) closed += e.kind == fakes::ConnectionEvent::Close;
    return closed == 3;
  }));
  EXPECT_TRUE(c->PooledSockets().empty());

  // A caller after the stop still gets through; its connection waits in the pool for the end.
  c->QueueStatement("SELECT 2");
  EXPECT_TRUE(log.has("warning [into db] client stopped, statement not queued: SELECT 2"));
  // The pool is empty after the stop, so this query opens a new connection and then leaves it in
  // the pool, where the next Shutdown finds it.
  EXPECT_EQ(c->Query("SELECT AID FROM tPcArea"), 2);
  EXPECT_EQ(c->PooledSockets().size(), 1u);
  c->Shutdown();
  EXPECT_TRUE(log.has("info [into db] client already shut down, sockets closed: 1"));
}

// The stop does not wait for the service's answer to a running statement: the exchange ends
// at once and its connection, out of the pool, is closed by the failed exchange.
TEST_F(CDBmgrTest, AStatementRunningAtTheStopIsCutAndItsConnectionClosedOnce) {
  settings.transportWaitMs = 30000;  // only the stop ends the wait in time
  auto c = start();
  c->KeepAlive();
  c->KeepAlive();
  ASSERT_EQ(c->PooledSockets().size(), 3u);
  fakes::GameMenuScript silent;
  silent.mode = fakes::GameMenuMode::Silent;
  fake->queueScripts({silent});
  // Taken before queueing, so the wait below ends when the service has received the statement. The
  // stop then surely comes while the queue thread is waiting for the reply.
  const size_t before = fake->packageCount();
  c->QueueStatement("SELECT 1");
  ASSERT_TRUE(fake->waitForPackages(before + 1, 30000));
  c->Shutdown();
  // Two and not three: the running statement had taken its connection out of the pool.
  EXPECT_EQ(countOf(log.text(), "info [into db] client shut down, threads ended, sockets closed: 2"), 1u);
  EXPECT_EQ(countOf(log.text(), "error db game operate fail,err: " + std::to_string(kTransportStopped) + ", socket: "),
            1u);
  // The pool closes its two connections with this line; the third goes with the failed exchange,
  // and the service still sees three closes.
  EXPECT_EQ(countOf(log.text(), "info Close, ip: 127.0.0.1, port: " + std::to_string(fake->port())), 2u);
  ASSERT_TRUE(eventually([&] {
    size_t closed = 0;
    for (const auto& e : fake->connectionEvents()) closed += e.kind == fakes::ConnectionEvent::Close;
    return closed == 3;
  }));
  EXPECT_TRUE(c->PooledSockets().empty());
}

TEST_F(CDBmgrTest, ConnectionsTheServiceResetsLeaveNoDescriptorBehind) {
  auto c = start();
  fakes::GameMenuScript reset;
  reset.mode = fakes::GameMenuMode::Reset;
  reset.record = false;
  fake->setScript(reset);
  EXPECT_EQ(c->Query("SELECT 1"), -1);  // the pooled connection goes with the first reset
  ASSERT_TRUE(c->PooledSockets().empty());
  // Counted once the pool is empty, so the baseline contains no connection of the client.
  const size_t before = openDescriptors();
  // A reset connection is not pooled again, so each of the 200 queries opens a new one; a single
  // descriptor left per failure would show as 200.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(c->Query("SELECT 1"), -1);
  // Polled because the count covers the whole process, in which other threads may close their
  // descriptors slightly later.
  EXPECT_TRUE(eventually([&] { return openDescriptors() == before; })) << openDescriptors() << " vs " << before;
}

}  // namespace

namespace {

// Runs the write through the kxtool program in a process of its own, with a game read from a local
// database in the test's data directory.
class R7625Kxtool : public DataDirTest {};

TEST_F(R7625Kxtool, WritesAGameOfTheLocalDatabase) {
  // The test passes the tool no port, so the fake must listen on the default 5762, which may be
  // taken outside a private network.
  if (!testing::inPrivateNetwork()) GTEST_SKIP() << "needs a private network for the fixed port";
  fakes::FakeGameMenu fake("127.0.0.1", 5762);
  // tClass stays empty here, which is why the fallback class id is expected below.
  auto db = std::make_shared<fakes::SqlBackend>(fakes::gameMenuSchema("r7625.sql") +
                                                "\ninsert into tPcArea values('1','hall');");
  fake.setSqlBackend(db);
  {
    // The inner scope closes the local database before the tool is started on the same directory.
    LocalGameDb local(LocalGameDbSettings{dir.path(), {}, {}});
    ASSERT_EQ(local.Open(), 0);
    ASSERT_EQ(local.Execute("insert into tGameList(GID,gname,status,gsvrpath,svrver,gsize,gupdatetime) "
                            "values(8006,'It''s',2,'D:\\mydepot\\8006\\',4,100,1650000000)"),
              1);
  }
  const std::string kxtool = buildProgram("kxtool");
  ProgramResult r = runProgram({kxtool, "--datadir", dir.path(), "r7625", "write", "8006"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "written 8006\n");
  // The local row names no first-download time, so the update time 1650000000 appears in its
  // place.
  EXPECT_EQ(
      fakes::queryColumn(*db, "select gname || '|' || gsvrpath || '|' || CID || '|' || gfirstdowntime from tgamelist"),
      std::vector<std::string>{std::string("It's|D:\\mydepot\\8006\\|") + kFallbackClassId + "|1650000000"});
  EXPECT_EQ(fakes::queryColumn(*db, "select AID from tRunType where GID=8006"), std::vector<std::string>{"1"});

  r = runProgram({kxtool, "--datadir", dir.path(), "r7625", "write", "9"});
  // The tool's exit code tells the failures apart: 1 for a game that is not in the local database,
  // 2 for a game id that is not a number.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("game 9 not found"), std::string::npos);
  EXPECT_EQ(runProgram({kxtool, "r7625", "write", "x"}).exitCode, 2);
}

}  // namespace

namespace {

TEST(CDBmgrInstance, TheExitPathNeverBuildsTheClientAndTheUsedFlagIsTakenOnce) {
  // Depends on nothing earlier in this process having called Instance(), because the flag and the
  // client are shared by the whole process.
  EXPECT_FALSE(CDBmgr::TakeUsed());
  EXPECT_FALSE(CDBmgr::ShutdownIfBuilt());  // never used: nothing built, nothing started
  R7625Settings s;
  s.port = 1;  // nothing listens there
  s.heartbeatMs = kManualPasses;
  // Must come before the first Instance(), which copies the settings into the client it builds.
  CDBmgr::Configure(s);
  CDBmgr& client = CDBmgr::Instance();
  EXPECT_EQ(&CDBmgr::Instance(), &client);
  EXPECT_EQ(client.settings().port, 1);
  // The two Instance() calls above left a single flag, so the first take clears it and the second
  // finds nothing.
  EXPECT_TRUE(CDBmgr::TakeUsed());
  EXPECT_FALSE(CDBmgr::TakeUsed());
  // The process's client is not destroyed at exit, so this call is what ends its threads here.
  EXPECT_TRUE(CDBmgr::ShutdownIfBuilt());
}

}  // namespace
