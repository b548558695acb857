// The game-menu manager's client on the real ports, inside the test's private network: the
// manager's game database on 127.0.0.1:12001 (also the game-menu server's), its server database
// on 127.0.0.1:13001, the game-menu server's notify port 127.0.0.1:12000 and two café servers
// on 127.0.0.2:12000 and 127.0.0.3:12000.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/lifetime/diskless_server_version.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_helper.h"
#include "kestrix/common/tests/data_dir_fixture.h"
#include "kestrix/common/tests/log_capture.h"
#include "kestrix/common/tests/run_program.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/servers/gamemgr/click_queries.h"
#include "kestrix/servers/gamemgr/trov_game_mgr_srv.h"
#include "protobuf/d9929.pb.h"
#include "testing/fake-gamemenu/fake_gamemenu.h"
#include "testing/fake-gamemenu/sql_probe.h"
#include "testing/netns/private_network.h"

using namespace kestrix;

namespace {

using Clock = std::chrono::steady_clock;

// Five fakes play the databases, the game-menu server and two café servers, and the tests check
// what arrives there. A test adjusts the settings, config and server version first and then calls
// start().
class GameMgrE2e : public DataDirTest {
 protected:
  void SetUp() override {
    // Leaves before anything is created. TearDown still runs after a skip, which is one reason why
    // it tests client for null.
    if (!testing::inPrivateNetwork()) GTEST_SKIP() << "needs a private network for the fixed ports";
    DataDirTest::SetUp();
    gameDb = std::make_shared<fakes::SqlBackend>(fakes::gameMenuSchema("gamedb.sql"));
    serverDb = std::make_shared<fakes::SqlBackend>(fakes::gameMenuSchema("serverdb.sql") +
                                                   "\ninsert into tServerIpMng values(33554559,1),(50331775,1),"
                                                   "(67108991,0);");
    gameDbFake = std::make_unique<fakes::FakeGameMenu>("127.0.0.1", 12001);
    gameDbFake->setSqlBackend(gameDb);
    serverDbFake = std::make_unique<fakes::FakeGameMenu>("127.0.0.1", 13001);
    serverDbFake->setSqlBackend(serverDb);
    menu = std::make_unique<fakes::FakeGameMenu>("127.0.0.1", 12000);
    server2 = std::make_unique<fakes::FakeGameMenu>("127.0.0.2", 12000);
    server3 = std::make_unique<fakes::FakeGameMenu>("127.0.0.3", 12000);
    // The version is process-wide and a test may raise it, so every test begins again from the
    // base version.
    SetDisklessServerVersion(std::string(kBaseDisklessServerVersion));
    settings.now = [this] { return now; };
    settings.gameServerIp = [] { return std::string("127.0.0.1"); };
    settings.db.retryWaitMs = 10;
    // One hour between heartbeats keeps them out of the exact package counts below.
    settings.db.heartbeatMs = 3600 * 1000;
  }
  void TearDown() override {
    // The client is stopped while the data directory and the fakes are still there.
    if (client) client->Stop();
    DataDirTest::TearDown();
  }

  // Keeps the client in the fixture so that TearDown can stop it; the reference stays valid until
  // then.
  TrovGameMgrSrv& start() {
    client = TrovGameMgrSrv::MakeShared(settings);
    return *client;
  }

  // The quotes in gprogress and gconfig, and in the name when a test puts one there, make each
  // statement prove its escaping.
  static dbformat game(uint32_t gid, const std::u16string& name) {
    dbformat g{};
    g.gid = gid;
    CopyDbFormatText(g.gname, name);
    CopyDbFormatText(g.gsvrpath, u"D:\\mydepot\\" + name + u"\\");
    CopyDbFormatText(g.grungame, u"run.exe");
    CopyDbFormatText(g.galias, name + u" alias");
    CopyDbFormatText(g.gprogress, u"it's 50%");
    CopyDbFormatText(g.gconfig, u"cfg'1");
    g.svrver = 3;
    g.gsize = 1024;
    g.gfirstdowntime = 1600000000;
    g.gupdatetime = 1650000000;
    return g;
  }

  // Texts of the query packages that the game database received, including refused ones, so
  // retries can be counted.
  std::vector<std::string> statements() const {
    std::vector<std::string> out;
    for (const auto& p : fakes::receivedOf(*gameDbFake, CMD_DB_QUERY_TEXT)) out.push_back(p.sql);
    return out;
  }

  LogCapture log;
  int64_t now = 1700000000;
  GameMgrSettings settings;
  std::shared_ptr<fakes::SqlBackend> gameDb, serverDb;
  std::unique_ptr<fakes::FakeGameMenu> gameDbFake, serverDbFake, menu, server2, server3;
  std::shared_ptr<TrovGameMgrSrv> client;
};

TEST_F(GameMgrE2e, AddGameUpsertsThenQueuesTheUpdateAndKeepsQuotesInEveryStatement) {
  // Above the base version, which is what makes the click record appear; the next test stays at
  // the base version and expects none.
  SetDisklessServerVersion("2025.7.1.1");
  TrovGameMgrSrv& c = start();
  const dbformat g = game(123, u"O'Brien");
  ASSERT_TRUE(c.AddGame(g));
  // AddGame returns before its queued statements have run, so the list is complete only once the
  // queue is idle.
  ASSERT_TRUE(c.gameDb()->WaitQueueIdle(5000));

  const auto sql = statements();
  // The five are the upsert, the click record, the check for the row, the update and the extras,
  // in that order.
  ASSERT_EQ(sql.size(), 5u);
  EXPECT_TRUE(sql[0].starts_with("INSERT INTO tGameList (GID, gname, downpath,")) << sql[0];
  EXPECT_TRUE(sql[0].find("ON CONFLICT (GID) DO UPDATE") != std::string::npos);
  EXPECT_EQ(sql[1], "insert or ignore into tLocalClicks(GID,clicks,flag, updatetime) values(123,'1700000000,0',"
                    "'d72f7cc091ce7c2e80eb2ee52d7a95b6',1700000000)");
  EXPECT_EQ(sql[2], "SELECT gid FROM tgamelist WHERE gid=123");
  // The game exists by now: the queued statement is the UPDATE, not the INSERT.
  EXPECT_TRUE(sql[3].starts_with("UPDATE tGameList SET gname='O''Brien',downpath='D:\\mydepot\\O''Brien\\'")) << sql[3];
  EXPECT_EQ(sql[4], "UPDATE tGameList SET galias='O''Brien alias',gprogress='it''s 50%',gconfig='cfg''1' WHERE gid=123;");
  // A properly doubled quote reads O''B, so O'B turning up anywhere would mean an unescaped name.
  for (const auto& s : sql) EXPECT_EQ(s.find("O'B"), std::string::npos) << s;

  EXPECT_EQ(fakes::queryColumn(*gameDb,
                               "select gname || '|' || downpath || '|' || galias || '|' || gprogress || '|' || gconfig "
                               "from tGameList where GID=123"),
            std::vector<std::string>{"O'Brien|D:\\mydepot\\O'Brien\\|O'Brien alias|it's 50%|cfg'1"});
  EXPECT_EQ(fakes::queryColumn(*gameDb, "select flag from tLocalClicks where GID=123"),
            std::vector<std::string>{"d72f7cc091ce7c2e80eb2ee52d7a95b6"});
  EXPECT_TRUE(log.has("info [into db]game: 123, O'Brien."));
  // nodesync is off: nothing reaches the servers.
  EXPECT_EQ(server2->packageCount() + server3->packageCount(), 0u);
}

// When the upsert fails for good, the queued work is what saves the game: the check finds no row
// and an INSERT follows.
TEST_F(GameMgrE2e, AGameTheUpsertCouldNotWriteIsQueuedAsInsertAndOlderServersGetNoClickRecord) {
  fakes::GameMenuScript refuse;
  refuse.statusFor[CMD_DB_QUERY_TEXT] = 1;
  TrovGameMgrSrv& c = start();
  // Each queued script answers one package. After nine refusals the fake works normally again, so
  // the check at index 9 succeeds.
  gameDbFake->queueScripts(std::vector<fakes::GameMenuScript>(9, refuse));  // three passes of three tries
  ASSERT_TRUE(c.AddGame(game(8007, u"Quake")));
  ASSERT_TRUE(c.gameDb()->WaitQueueIdle(5000));
  const auto sql = statements();
  // Nine refused upserts, then the check, the insert and the extras.
  ASSERT_EQ(sql.size(), 12u);
  EXPECT_EQ(sql[9], "SELECT gid FROM tgamelist WHERE gid=8007");
  EXPECT_TRUE(sql[10].starts_with("INSERT INTO tGameList (GID, gname, downpath, downver, gfirstdowntime, gupdatetime, "
                                  "gsize, gparameter, grungame, autoupdate) VALUES(8007,'Quake',"))
      << sql[10];
  EXPECT_TRUE(sql[10].ends_with(",0);"));
  EXPECT_TRUE(sql[11].starts_with("UPDATE tGameList SET galias='Quake alias'"));
  EXPECT_EQ(fakes::queryColumn(*gameDb, "select gname from tGameList where GID=8007"),
            std::vector<std::string>{"Quake"});
  // One line for each refused try, so all nine are logged although AddGame itself returns true.
  EXPECT_EQ(countOf(log.text(), "try update game on conflict,gid=8007"), 9u);
  EXPECT_TRUE(fakes::queryColumn(*gameDb, "select flag from tLocalClicks").empty());
}

// The config is written before the client starts. The servers are read without waiting, so AddGame
// has to finish the sending before it returns.
TEST_F(GameMgrE2e, NodeSyncSendsTheManualAddThenTheNotifyToEveryServerOnOneConnection) {
  writeConfig("[config]\nnodesync=1\n");
  TrovGameMgrSrv& c = start();
  ASSERT_TRUE(c.AddGame(game(321, u"Doom")));
  for (auto* server : {server2.get(), server3.get()}) {
    const auto got = server->received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].command, CMD_UPDATE_MANUAL_ADD_DB);
    EXPECT_EQ(got[1].command, CMD_UPDATE_MANUAL_NOTIFY);
    // Both packages carry the same connection number, and the count of one rules out a second
    // connection opened beside it.
    EXPECT_EQ(got[0].connection, got[1].connection);
    EXPECT_EQ(server->connectionCount(), 1u);
    for (const auto& p : got) {
      EXPECT_EQ(p.subCommand, 4u);
      EXPECT_EQ(p.magic, kPkgMagicRyv);
      EXPECT_EQ(p.version, 257u);
    }
    // The notify is a bare 40-byte header without a message.
    EXPECT_EQ(got[1].totalLength, 40u);
    ASSERT_GE(got[0].body.size(), 4u);
    d9929::UPDATE_MANUAL_ADD_DB_req m;
    // The message begins four bytes into the body, hence the offset and the shorter length; the
    // size check above keeps the subtraction from wrapping.
    ASSERT_TRUE(m.ParseFromArray(got[0].body.data() + 4, int(got[0].body.size() - 4)));
    ASSERT_EQ(m.vdb_size(), 1);
    EXPECT_EQ(m.vdb(0).gid(), 321u);
    EXPECT_EQ(m.vdb(0).disk(), 0u);
    EXPECT_EQ(m.vdb(0).downpath(), "D:\\mydepot\\Doom\\");
  }
  // The disabled server's address (127.0.0.4, where nobody listens) is never asked.
  EXPECT_EQ(log.text().find("notify all fail"), std::string::npos);
  EXPECT_EQ(menu->packageCount(), 0u);
}

TEST_F(GameMgrE2e, DeleteBroadcastReachesEveryEnabledServerInParallel) {
  // Each server answers after 500 ms and only once the other has its package as well: a
  // broadcast asking one server after the other would wait out the 30 s gate (and the client's
  // own 30 s of quiet waits), whatever the load of the machine.
  fakes::GameMenuScript slow2, slow3;
  slow2.delayMs = slow3.delayMs = 500;
  // Each server holds its reply until the other has a package, which a client asking them in turn
  // could not satisfy in time.
  slow2.beforeReply = [&] { server3->waitForPackages(1, 30000); };
  slow3.beforeReply = [&] { server2->waitForPackages(1, 30000); };
  server2->setScript(slow2);
  server3->setScript(slow3);
  TrovGameMgrSrv& c = start();
  const auto t0 = Clock::now();
  c.BroadcastDeleteGame(8007, true);
  const auto took = Clock::now() - t0;
  // Below the 30-second gate, so a serial broadcast fails here; the lower bound shows that the
  // call waits for the replies.
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_GE(took, std::chrono::milliseconds(500));
  for (auto* server : {server2.get(), server3.get()}) {
    const auto got = server->received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].command, CMD_SM_DELETEGAME);
    EXPECT_EQ(got[0].subCommand, 4u);
    d9929::COM_SM_DELETEGAME_req m;
    ASSERT_TRUE(m.ParseFromArray(got[0].body.data() + 4, int(got[0].body.size() - 4)));
    EXPECT_EQ(m.gid(), 8007u);
    EXPECT_TRUE(m.delfiles());
    EXPECT_TRUE(m.delfrommg());
  }
}

TEST_F(GameMgrE2e, StopEndsABroadcastThatSilentServersHold) {
  fakes::GameMenuScript silent;
  silent.mode = fakes::GameMenuMode::Silent;
  server2->setScript(silent);
  server3->setScript(silent);
  TrovGameMgrSrv& c = start();
  // The broadcast blocks on the silent servers, so it runs on another thread while this one calls
  // Stop.
  auto broadcast = std::async(std::launch::async, [&] { c.BroadcastDeleteGame(1, false); });
  // Both servers must hold a package before Stop, otherwise it might come before the exchanges it
  // is meant to break off.
  ASSERT_TRUE(server2->waitForPackages(1, 5000));
  ASSERT_TRUE(server3->waitForPackages(1, 5000));
  const auto t0 = Clock::now();
  c.Stop();
  EXPECT_EQ(broadcast.wait_for(std::chrono::milliseconds(1500)), std::future_status::ready);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
  // Would rethrow an exception from the broadcast, which waiting alone does not show.
  broadcast.get();
  EXPECT_NE(log.text().find("notify svr failed,ip=127.0.0.2,cmd=2,err=-16"), std::string::npos);
  // A stopped client sends nothing more.
  EXPECT_FALSE(c.UpsertGame(game(2, u"Late")));
  EXPECT_EQ(statements().size(), 0u);
}

TEST_F(GameMgrE2e, NoEnabledServerMeansThreeTriesAndOneLinePerPackage) {
  TrovGameMgrSrv& c = start();
  // Servers are disabled after the start, and the client still finds none, so the list is read
  // when something is sent.
  fakes::execSql(*serverDb, "update tServerIpMng set enable=0");
  const auto t0 = Clock::now();
  c.SendManualAdd(game(5, u"Five"));
  // Three tries have two pauses between them, and together they last at least 200 ms.
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(200));
  // Three queries in all for two packages, so the server list is looked up once and both packages
  // share the outcome.
  EXPECT_EQ(fakes::receivedOf(*serverDbFake, CMD_DB_QUERY_TEXT).size(), 3u);
  EXPECT_EQ(fakes::receivedOf(*serverDbFake, CMD_DB_QUERY_TEXT)[0].sql,
            "SELECT [ip] FROM [tServerIpMng] WHERE [enable]=1");
  // The error is 0 because the query itself worked; it merely returned no rows.
  EXPECT_TRUE(log.has("info get all svr fail,err=0"));
  EXPECT_EQ(countOf(log.text(), "info broadcast msg err,cmd="), 2u);
  EXPECT_TRUE(log.has("info broadcast msg err,cmd=8203"));
  EXPECT_TRUE(log.has("info broadcast msg err,cmd=8195"));
  EXPECT_EQ(server2->packageCount() + server3->packageCount(), 0u);
}

TEST_F(GameMgrE2e, UpdateDownPathIsQueued) {
  TrovGameMgrSrv& c = start();
  // The path change is an UPDATE, so the row has to exist before it.
  ASSERT_TRUE(c.UpsertGame(game(44, u"Old")));
  c.UpdateDownPath(44, u"E:\\mydepot\\it's new\\");
  ASSERT_TRUE(c.gameDb()->WaitQueueIdle(5000));
  EXPECT_EQ(fakes::queryColumn(*gameDb, "select downpath from tGameList where GID=44"),
            std::vector<std::string>{"E:\\mydepot\\it's new\\"});
}

TEST_F(GameMgrE2e, LastClickTimesComeFromTheGameMenuServerAndRefusalsAreLoggedOncePerSixty) {
  menu->setClickTimes({{1, 1600000001}, {2, 1600000002}});
  // Gid 9 is not asked for and must survive, while gid 3 has no time on the server and must not
  // appear.
  std::map<uint32_t, uint32_t> out{{9, 9}};
  GetGameLastClickTimes({1, 2, 3}, out, settings);
  EXPECT_EQ(out, (std::map<uint32_t, uint32_t>{{1, 1600000001}, {2, 1600000002}, {9, 9}}));
  const auto got = menu->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].command, CMD_GETGAMELASTCLICKTIME);
  EXPECT_EQ(got[0].subCommand, 1u);

  fakes::GameMenuScript refuse;
  refuse.statusFor[CMD_GETGAMELASTCLICKTIME] = 1;
  menu->setScript(refuse);
  // The count is process-wide: run up to its first line, then count from there.
  for (int i = 0; i < 60 && !log.has("info get last click time failed"); ++i) GetGameLastClickTimes({1}, out, settings);
  ASSERT_TRUE(log.has("info get last click time failed"));
  // The newline in the pattern keeps out the connect and send failures, whose lines go on after
  // "failed".
  const size_t lines = countOf(log.text(), "get last click time failed\n");
  // The counter has just been reset, so 59 more refusals are silent and the 60th adds one line.
  for (int i = 0; i < 59; ++i) GetGameLastClickTimes({1}, out, settings);
  EXPECT_EQ(countOf(log.text(), "get last click time failed\n"), lines);
  GetGameLastClickTimes({1}, out, settings);
  EXPECT_EQ(countOf(log.text(), "get last click time failed\n"), lines + 1);

  // A failed connect takes another path than a refused reply and is logged on its first
  // occurrence.
  menu.reset();  // nobody listens now
  GetGameLastClickTimes({1}, out, settings);
  EXPECT_TRUE(log.has("info get last click time failed,connect svr err"));
}

TEST_F(GameMgrE2e, ServerClicksAreCachedForTwoHoursAndLongListsAnsweredWhole) {
  fakes::execSql(*gameDb, "insert into tGameList(GID, svrclick2) values(1, 10), (2, 20), (3, 30)");
  // Adds gids 1000000 to 1004999 with x % 97 as clicks, a value the test can work out for any row.
  fakes::execSql(
      *gameDb,
      "insert into tGameList(GID, svrclick2) with recursive c(x) as (select 1000000 union all select x + 1 from c "
      "where x < 1004999) select x, x % 97 from c");
  TrovGameMgrSrv& c = start();
  std::map<uint32_t, uint32_t> out;
  GetGameSvrClicks(c, {1, 2}, out);
  EXPECT_EQ(out, (std::map<uint32_t, uint32_t>{{1, 10}, {2, 20}}));
  // The age is exactly 7200 seconds, which still counts as fresh. The cache holds 1 and 2 from the
  // first call, so 3 is missing although the server knows it.
  now += 7200;
  GetGameSvrClicks(c, {2, 3}, out);
  EXPECT_EQ(out, (std::map<uint32_t, uint32_t>{{2, 20}}));
  // At 7201 seconds the cache is rebuilt from this call's gids, and 3 appears.
  now += 1;
  GetGameSvrClicks(c, {2, 3}, out);
  EXPECT_EQ(out, (std::map<uint32_t, uint32_t>{{2, 20}, {3, 30}}));

  std::list<uint32_t> many;
  for (uint32_t g = 1000000; g < 1005000; ++g) many.push_back(g);
  // Past the lifetime again, so the long list is really queried and not answered from the two
  // cached gids.
  now += 7201;
  const size_t before = statements().size();
  GetGameSvrClicks(c, many, out);
  ASSERT_EQ(out.size(), 5000u);
  // 1004999 is the last gid of the second statement, so its value (79) shows that the later reply
  // is read too.
  EXPECT_EQ(out[1004999], 1004999u % 97);
  const auto sent = statements();
  // With seven digits each, 4086 gids fit into the first statement and the other 914 go into the
  // second.
  ASSERT_EQ(sent.size() - before, 2u);
  for (size_t i = before; i < sent.size(); ++i) EXPECT_LE(sent[i].size(), 32745u);

  // A refused statement leaves the cache empty, so the next call asks again.
  fakes::GameMenuScript refuse;
  refuse.statusFor[CMD_DB_QUERY_TEXT] = 1;
  now += 7201;
  // One refusal for one package. The second call has the same time, so it can succeed only by
  // asking again because the cache is empty.
  gameDbFake->queueScripts({refuse});
  GetGameSvrClicks(c, {1}, out);
  EXPECT_TRUE(out.empty());
  GetGameSvrClicks(c, {1}, out);
  EXPECT_EQ(out, (std::map<uint32_t, uint32_t>{{1, 10}}));
}

TEST_F(GameMgrE2e, KxtoolAddsAGameOfTheLocalDatabaseTellsADeletionAndPrintsClicks) {
  {
    LocalGameDb local(LocalGameDbSettings{dir.path(), {}, {}});
    ASSERT_EQ(local.Open(), 0);
    // Execute returns the number of rows changed, so 1 confirms the insert.
    ASSERT_EQ(local.Execute("insert into tGameList(GID,gname,status,gsvrpath,svrver,gsize) "
                            "values(8007,'It''s',2,'D:\\mydepot\\8007\\',4,100)"),
              1);
  }
  writeConfig("[config]\nnodesync=1\n");
  const std::string kxtool = buildProgram("kxtool");
  ProgramResult r = runProgram({kxtool, "--datadir", dir.path(), "gamemgr", "add", "8007"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "added 8007\n");
  EXPECT_EQ(
      fakes::queryColumn(*gameDb, "select gname || '|' || downpath || '|' || downver from tGameList where GID=8007"),
      std::vector<std::string>{"It's|D:\\mydepot\\8007\\|4"});
  // The manual add and the notify, as nodesync is on in the data directory handed to the program.
  EXPECT_EQ(server2->packageCount(), 2u);

  r = runProgram({kxtool, "--datadir", dir.path(), "gamemgr", "delete", "8007", "--files"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const auto got = fakes::receivedOf(*server3, CMD_SM_DELETEGAME);
  ASSERT_EQ(got.size(), 1u);
  d9929::COM_SM_DELETEGAME_req m;
  ASSERT_TRUE(m.ParseFromArray(got[0].body.data() + 4, int(got[0].body.size() - 4)));
  EXPECT_EQ(m.gid(), 8007u);
  EXPECT_TRUE(m.delfiles());

  fakes::execSql(*gameDb, "update tGameList set svrclick2=5 where GID=8007");
  menu->setClickTimes({{8007, 1600000000}});
  // Gid 9 is unknown to both servers and is left out of both lists instead of being printed with a
  // zero.
  r = runProgram({kxtool, "--datadir", dir.path(), "gamemgr", "clicks", "8007", "9", "--server-ip", "127.0.0.1"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "[times]\n8007=1600000000\n[clicks]\n8007=5\n");

  // Gid 9 is not in the local database, which is a failure with code 1; a gid that is no number is
  // a usage error with code 2.
  r = runProgram({kxtool, "--datadir", dir.path(), "gamemgr", "add", "9"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("game 9 not found"), std::string::npos);
  EXPECT_EQ(runProgram({kxtool, "gamemgr", "delete", "x"}).exitCode, 2);
}

}  // namespace
