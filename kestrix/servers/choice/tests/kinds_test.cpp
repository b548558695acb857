// The entry points and the two kinds against the fake game-menu server: the d9929 kind with its
// own holder of the manager's and diskless server's clients (game database, server database, the
// game-menu server's notify port and the diskless notification on loopback), the r7625 kind with
// its own game-DB client, both over a local game database of the test.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/lifetime/diskless_server_version.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/tests/eventually.h"
#include "kestrix/servers/choice/game_notifications.h"
#include "kestrix/servers/choice/game_service_d9929.h"
#include "kestrix/servers/choice/game_service_r7625.h"
#include "kestrix/servers/choice/tests/choice_fixture.h"
#include "kestrix/servers/diskless/diskless_servers.h"
#include "kestrix/servers/r7625/cdb_mgr.h"
#include "platform/ini.h"
#include "protobuf/d9929.pb.h"
#include "testing/fake-cloudmenu/fake_cloudmenu.h"
#include "testing/fake-gamemenu/fake_gamemenu.h"
#include "testing/netns/private_network.h"

using namespace kestrix;
using namespace choice_test;

namespace {

// A schema that can't be opened gives an empty string and no error here; it would show up later as
// statements failing on missing tables.
std::string schema(const std::string& name) {
  std::ifstream in(std::string(KX_SOURCE_DIR) + "/testing/fake-gamemenu/schemas/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Packages without SQL text are left out and the order of arrival is kept, so element 0 is the
// first statement sent.
std::vector<std::string> sqlOf(const fakes::FakeGameMenu& fake) {
  std::vector<std::string> out;
  for (const auto& p : fake.received())
    if (!p.sql.empty()) out.push_back(p.sql);
  return out;
}

// Compares whole statements, for tests in which other statements arrive at the same fake as well.
bool hasSql(const fakes::FakeGameMenu& fake, const std::string& sql) {
  for (const auto& s : sqlOf(fake))
    if (s == sql) return true;
  return false;
}

// Games of the test's local database; the game's folder holds its icon on drive D.
class KindsTest : public ChoiceTest {
 protected:
  void SetUp() override {
    ChoiceTest::SetUp();
    local = std::make_unique<LocalGameDb>(LocalGameDbSettings{dir.path(), {}, {}});
    ASSERT_EQ(local->Open(), 0);
    // Three cases: 8006 was never announced (first download time 0), 8007 was announced before,
    // and 8049 is the program's own update package.
    ASSERT_EQ(local->Execute("insert into tGameList(GID,gname,status,gsvrpath,svrver,gsize,gupdatetime,gfirstdowntime) "
                             "values(8006,'First',2,'D:\\mydepot\\8006\\',4,100,1650000000,0),"
                             "(8007,'Again',2,'D:\\mydepot\\8007\\',4,100,1660000000,1600000000),"
                             "(8049,'Update',2,'D:\\mydepot\\8049\\',4,100,1660000000,1600000000)"),
              3);
    SetDisklessServerVersion(std::string(kBaseDisklessServerVersion));
  }
  void TearDown() override {
    // The version is kept for the whole process, so a newer one set by a test must not reach the
    // next.
    SetDisklessServerVersion(std::string(kBaseDisklessServerVersion));
    ChoiceTest::TearDown();
  }

  // A game without a row gives an empty pointer, which NotifyInsert takes as an empty row.
  std::shared_ptr<dbformat> row(uint32_t gid) {
    std::vector<std::shared_ptr<dbformat>> rows;
    local->GetGameRecords({gid}, rows);
    return rows.empty() ? nullptr : rows[0];
  }
  int queryInt(const std::string& sql) { return local->QueryInt(sql); }

  std::unique_ptr<LocalGameDb> local;
};

TEST_F(KindsTest, EntryPointsWithAndWithoutAService) {
  plant(kGameServerService, kStopped);  // no kind applies
  EXPECT_EQ(NotifyInsertGames({}, local.get()), 0);
  EXPECT_EQ(countOf(log.text(), "unknown game service."), 0u);  // an empty set chooses nothing
  // With the gate open and no kind found, the entry points return -1; with the gate closed they
  // return 0, as the calls further down show.
  EXPECT_EQ(NotifyInsertGames({8049}, local.get()), -1);
  EXPECT_EQ(NotifyRemoveGame(8006, false), -1);
  EXPECT_EQ(NotifyGamePath(8006, u"E:\\g\\"), -1);
  // Once, although NotifyInsertGames ran twice: the call with the empty set returned before it
  // asked for a service.
  EXPECT_EQ(countOf(log.text(), "error can't get game service,notify insert game fail\n"), 1u);
  EXPECT_EQ(countOf(log.text(), "error can't get game service,notify remove game fail\n"), 1u);
  EXPECT_EQ(countOf(log.text(), "error can't get game service,notify update game path fail\n"), 1u);

  // The gate closed: nothing at all, not even a log line.
  openGate(false);
  const std::string before = log.text();
  EXPECT_EQ(NotifyInsertGames({8006}, local.get()), 0);
  EXPECT_EQ(NotifyRemoveGame(8006, true), 0);
  EXPECT_EQ(NotifyGamePath(8006, u"E:\\g\\"), 0);
  EXPECT_EQ(log.text(), before);

  // A service (the cloud kind, nothing listens): the program's own update package is read but
  // never announced; the cloud menu takes no removals.
  openGate(true);
  writeConfig("[gamedb]\nmainip=127.0.0.1\ndport=1\nbport=1\n");
  EXPECT_EQ(NotifyInsertGames({8049}, local.get()), 0);
  EXPECT_EQ(NotifyRemoveGame(8006, false), 0);
  // Checked last to show that the zeros above came through the cloud kind and not from a closed
  // gate.
  ASSERT_EQ(KindOfGameService(GetGameService().get()), GameServiceKind::Cloud);
}

TEST(R7625RemovalSql, QuotedIdWithinTheTextLimit) {
  EXPECT_EQ(R7625RemovalSql(8006), "update tgamelist set status='0' where gid='8006'");
  // As a signed number this id prints as -1, which gives 44 + 2 = 46 characters.
  EXPECT_LT(R7625RemovalSql(0xFFFFFFFFu).size(), 128u);
}

// ---- d9929 ----

class D9929Test : public KindsTest {
 protected:
  // Builds the whole café on loopback: two databases, the game-menu server and the diskless
  // server's notify port. The fakes come first, because the settings take over the ports they
  // really got.
  void SetUp() override {
    KindsTest::SetUp();
    gameDb = std::make_shared<fakes::SqlBackend>(schema("gamedb.sql"));
    serverDb = std::make_shared<fakes::SqlBackend>(schema("serverdb.sql") +
                                                   "\ninsert into tServerIpMng values(16777343,1);");
    gameDbFake = std::make_unique<fakes::FakeGameMenu>("127.0.0.1", testing::testPort(12001));
    gameDbFake->setSqlBackend(gameDb);
    serverDbFake = std::make_unique<fakes::FakeGameMenu>("127.0.0.1", testing::testPort(13001));
    serverDbFake->setSqlBackend(serverDb);
    menu = std::make_unique<fakes::FakeGameMenu>("127.0.0.1", testing::testPort(12000));
    notify = std::make_unique<fakes::FakeGameMenu>("127.0.0.1", testing::testPort(11501));

    // The diskless server is installed: icons go to its client folder.
    platform::ServiceConfig c;
    c.name = kDisklessServerService;
    // The icon folder is found from this path: trovserver/client/local_icon beside the program.
    c.binaryPathName = dir.file("trovserver/trovserver64");
    c.foreign = true;
    c.foreignState = kRunning;
    ASSERT_EQ(platform::ServiceStore(dir.file("services")).writeConfig(c), 0u);
    // Only these two games have an icon to hand over.
    for (const char* gid : {"8006", "8007"}) {
      std::filesystem::create_directories(dir.file(std::string("d/mydepot/") + gid));
      platform_test::writeFile(dir.file(std::string("d/mydepot/") + gid + "/" + gid + ".ico"), "icon");
    }

    DisklessSettings disk;
    disk.notifyPort = notify->port();
    // Short waits keep the tests quick where nothing answers.
    disk.transportWaitMs = 200;
    disk.transportQuietWaits = 2;
    disk.driveMap = [this] {
      platform::DriveMap m;
      m.set('D', dir.file("d"));
      return m;
    };
    GameMgrSettings mgr;
    mgr.gameDbPort = gameDbFake->port();
    mgr.serverDbPort = serverDbFake->port();
    mgr.menuServerPort = menu->port();
    mgr.retryWaitMs = 10;
    mgr.db.retryWaitMs = 10;
    // One heartbeat an hour, so none falls into a test that counts packages or compares the full
    // list of statements.
    mgr.db.heartbeatMs = 3600 * 1000;
    mgr.gameServerIp = [] { return std::string("127.0.0.1"); };
    servers = std::make_unique<DisklessServers>(disk, mgr);
    // The functions take the fixture's own holder and database in place of the process's. They
    // read the members at each call, so both must outlive the service's last use.
    service = std::make_unique<GameService_d9929>([this]() -> DisklessServers& { return *servers; },
                                                  [this]() -> LocalGameDb& { return *local; });
  }
  void TearDown() override {
    // Ends the clients while the fakes they talk to still exist. One test has ended the holder
    // already, so End runs twice there.
    servers->End(true);
    KindsTest::TearDown();
  }
  std::string userDiskStatus() const {
    // The default "none" keeps a file that was never written apart from a written status of 0.
    return platform::getProfileString("config", "status", "none", dir.file("trovserver/client/local_icon/userdisk.ini"),
                                      64);
  }
  // Statements are sent by the queue's own thread, so a test must wait here before it looks for
  // them at the fake. False means that the queue was still busy when the wait ran out.
  bool queueIdle() { return servers->gameMgr()->gameDb()->WaitQueueIdle(5000); }

  std::shared_ptr<fakes::SqlBackend> gameDb, serverDb;
  std::unique_ptr<fakes::FakeGameMenu> gameDbFake, serverDbFake, menu, notify;
  std::unique_ptr<DisklessServers> servers;
  std::unique_ptr<GameService_d9929> service;
};

TEST_F(D9929Test, AFirstAnnouncementTakesItsUpdateTimeAsFirstDownloadTimeEverywhere) {
  auto first = row(8006);
  ASSERT_EQ(service->NotifyInsert(first), 1);
  // The caller's row is changed too, not only the databases: its first download time was 0 and now
  // equals gupdatetime.
  EXPECT_EQ(first->gfirstdowntime, 1650000000u);
  EXPECT_EQ(queryInt("select gfirstdowntime from tGameList where gid=8006"), 1650000000);
  ASSERT_TRUE(queueIdle());
  EXPECT_FALSE(sqlOf(*gameDbFake).empty());
  EXPECT_TRUE(sqlOf(*gameDbFake)[0].starts_with("INSERT INTO tGameList (GID, gname, downpath,"));
  // The diskless server was told this is a first download: its disk marked and notified.
  EXPECT_EQ(platform_test::readFile(dir.file("trovserver/client/local_icon/8006.ico")), "icon");
  EXPECT_EQ(userDiskStatus(), "0");
  // The notification may reach the fake after the call has returned, hence the polling.
  EXPECT_TRUE(eventually([&] { return notify->packageCount() == 1; }));

  // Announced before: the local database is left alone and the icon is only copied.
  ASSERT_EQ(local->Execute("update tGameList set gfirstdowntime=1600000000 where gid=8007"), 1);
  // A 5 is planted as a marker. Had 8007 been treated as a first download, the status would be
  // back at 0.
  platform::writeProfileString("config", "status", "5", dir.file("trovserver/client/local_icon/userdisk.ini"));
  const std::string before = log.text();
  auto again = row(8007);
  ASSERT_EQ(service->NotifyInsert(again), 1);
  EXPECT_EQ(again->gfirstdowntime, 1600000000u);
  // No log line names the column, so the local update statement was not run for this game.
  EXPECT_EQ(log.text().substr(before.size()).find("gfirstdowntime"), std::string::npos);
  EXPECT_EQ(userDiskStatus(), "5");
  EXPECT_EQ(platform_test::readFile(dir.file("trovserver/client/local_icon/8007.ico")), "icon");

  std::shared_ptr<dbformat> none;
  EXPECT_EQ(service->NotifyInsert(none), 0);
}

TEST_F(D9929Test, AGameTheManagerDidNotTakeIsNotCountedButItsIconStillGoes) {
  fakes::GameMenuScript refuse;
  // The fake now answers every text query with status 1, which the client takes as a refusal.
  refuse.statusFor[CMD_DB_QUERY_TEXT] = 1;
  gameDbFake->setScript(refuse);
  auto g = row(8007);
  EXPECT_EQ(service->NotifyInsert(g), 0);
  // Handing over the icon does not depend on what the manager answered.
  EXPECT_EQ(platform_test::readFile(dir.file("trovserver/client/local_icon/8007.ico")), "icon");
}

TEST_F(D9929Test, RemovalBroadcastsAndDeletesClicksOnlyOnNewerServers) {
  EXPECT_EQ(service->NotifyRemove(8006, true), 0);
  // No wait is needed, as the delete has been sent when NotifyRemove returns.
  ASSERT_EQ(menu->packageCount(), 1u);
  const fakes::ReceivedPackage p = menu->received()[0];
  EXPECT_EQ(p.command, CMD_SM_DELETEGAME);
  d9929::COM_SM_DELETEGAME_req message;
  ASSERT_GE(p.body.size(), 4u);
  // The message follows the first 4 bytes of the body, whose presence was asserted just before.
  ASSERT_TRUE(message.ParseFromArray(p.body.data() + 4, int(p.body.size() - 4)));
  EXPECT_EQ(message.gid(), 8006u);
  EXPECT_TRUE(message.delfiles());
  // The base version is not above the limit, so no click records are deleted, although
  // filesDeleted was true.
  EXPECT_TRUE(sqlOf(*gameDbFake).empty());

  // Newer than 2025.6.15.23946, as the second number, 7, is above 6.
  SetDisklessServerVersion("2025.7.1.1");
  EXPECT_EQ(service->NotifyRemove(8007, false), 0);
  EXPECT_EQ(menu->packageCount(), 2u);
  // The full list is compared: it holds the statement for 8007 only, and it was sent although
  // filesDeleted is false, so the version alone decides.
  EXPECT_EQ(sqlOf(*gameDbFake), std::vector<std::string>{"delete from tLocalClicks where GID=8007"});
}

TEST_F(D9929Test, PathChangeIsQueuedAtTheManager) {
  EXPECT_EQ(service->UpdatePath(8006, u"E:\\it's\\8006\\"), 0);
  // UpdatePath returns once the change is queued; without this wait the statement might not have
  // arrived yet.
  ASSERT_TRUE(queueIdle());
  ASSERT_EQ(sqlOf(*gameDbFake).size(), 1u);
  // The quote in the folder's name is doubled, so it does not end the SQL text early.
  EXPECT_NE(sqlOf(*gameDbFake)[0].find("E:\\it''s\\8006\\"), std::string::npos) << sqlOf(*gameDbFake)[0];
}

TEST_F(D9929Test, AfterTheHolderLetGoNothingIsSentAndNothingThrows) {
  // From here on the holder has no clients, while the service and the local database live on.
  servers->End(true);
  auto g = row(8007);
  EXPECT_EQ(service->NotifyInsert(g), 0);
  EXPECT_EQ(service->NotifyRemove(8007, false), 0);
  EXPECT_EQ(service->UpdatePath(8007, u"E:\\"), 0);
  // Neither the game-menu server nor the game database got a package, so the zeros above stand for
  // calls that sent nothing.
  EXPECT_EQ(menu->packageCount() + gameDbFake->packageCount(), 0u);
}

// ---- r7625 ----

class R7625Test : public KindsTest {
 protected:
  void SetUp() override {
    KindsTest::SetUp();
    fake = std::make_unique<fakes::FakeGameMenu>("127.0.0.1", testing::testPort(5762));
    db = std::make_shared<fakes::SqlBackend>(schema("r7625.sql") + "\ninsert into tPcArea values('1','hall');");
    fake->setSqlBackend(db);
    R7625Settings s;
    s.port = fake->port();
    // Keeps heartbeats out of the test, so the packages seen come from its own calls.
    s.heartbeatMs = 3600 * 1000;
    s.transportWaitMs = 200;
    s.transportQuietWaits = 2;
    client = std::make_unique<CDBmgr>(s);
    service = std::make_unique<GameService_r7625>([this]() -> CDBmgr& { return *client; });
  }
  void TearDown() override {
    // The client is shut down while the fixture still stands. The test below has done so already,
    // so Shutdown must bear a second call.
    client->Shutdown();
    KindsTest::TearDown();
  }

  std::unique_ptr<fakes::FakeGameMenu> fake;
  std::shared_ptr<fakes::SqlBackend> db;
  std::unique_ptr<CDBmgr> client;
  std::unique_ptr<GameService_r7625> service;
};

TEST_F(R7625Test, InsertWritesTheGameRemovalIsQueuedAndThePathQuoted) {
  auto g = row(8006);
  EXPECT_EQ(service->NotifyInsert(g), 1);
  EXPECT_TRUE(eventually([&] { return fake->packageCount() > 0; }));

  EXPECT_EQ(service->NotifyRemove(8006, true), 0);
  // The removal runs on the client's queue thread, so its statement can only be looked for once
  // the queue is idle.
  ASSERT_TRUE(client->WaitQueueIdle(5000));
  EXPECT_TRUE(hasSql(*fake, "update tgamelist set status='0' where gid='8006'"));

  // Unlike the removal, this statement is run within the call: its own result comes back, and the
  // fake can be asked at once.
  EXPECT_GE(service->UpdatePath(8006, u"E:\\it's\\8006\\"), 0);
  EXPECT_TRUE(hasSql(*fake, "UPDATE tGameList SET gsvrpath='E:\\it''s\\8006\\' WHERE gid=8006"));

  fakes::GameMenuScript refuse;
  refuse.statusFor[CMD_DB_QUERY_TEXT] = 1;
  fake->setScript(refuse);
  // The same row was written above, so the 0 comes from the refused statements and not from the
  // row.
  EXPECT_EQ(service->NotifyInsert(g), 0);
  std::shared_ptr<dbformat> none;
  EXPECT_EQ(service->NotifyInsert(none), 0);

  // The service gone: the path change reports the transport failure.
  fake.reset();
  // Ends the client as well, so no connection from before can still answer the next call.
  client->Shutdown();
  EXPECT_EQ(service->UpdatePath(8006, u"E:\\"), -1);
}

}  // namespace

namespace {

// A finished download announces through the download tasks' interface: once the game services'
// announcer is installed the game reaches the café's servers (here a cloud menu on loopback).
TEST_F(ChoiceTest, TheDownloadTasksAnnounceThroughTheInstalledGameService) {
  // The announcer is one for the whole process, so the test first clears whatever was installed.
  kcore::SetGameAnnouncer(nullptr);
  EXPECT_EQ(kcore::NotifyInsertGames({8006}), -1);  // none installed

  // The announcer works on the process's database, not on one of the test's own, so Configure must
  // point it at this folder before Instance is first used here.
  LocalGameDb::Configure(LocalGameDbSettings{dir.path(), {}, {}});
  ASSERT_EQ(LocalGameDb::Instance().Execute("insert into tGameList(GID,gname,status,gsvrpath,gupdatetime) "
                                            "values(8006,'First',2,'D:\\g\\8006\\',1650000000)"),
            1);
  std::filesystem::create_directories(dir.file("d/g/8006"));
  platform_test::writeFile(dir.file("d/g/8006/8006.ico"), "icon");
  // Port 0 lets the system pick free ports; the settings below are written from what port() then
  // reports.
  fakes::FakeCloudMenu descriptions("127.0.0.1", 0), blocks("127.0.0.1", 0);
  writeConfig("[drives]\nD=" + dir.file("d") + "\n[gamedb]\nmainip=127.0.0.1\ndport=" +
              std::to_string(descriptions.port()) + "\nbport=" + std::to_string(blocks.port()) + "\n");
  // Opens the gate's second half: besides an adapter, the manager's record must exist.
  plant(kGameServerService, kRunning);

  InstallGameServiceAnnouncer();
  EXPECT_EQ(kcore::NotifyInsertGames({8006}), 1);
  ASSERT_EQ(descriptions.descriptions().size(), 1u);
  EXPECT_EQ(descriptions.descriptions()[0].gid, 8006u);
  // The description and the icon travel to different ports, so both fakes have to be checked.
  EXPECT_EQ(blocks.icon("8006.ico"), "icon");

  openGate(false);
  // 0 and not -1: an announcer is installed, but with the gate closed there is nobody to tell.
  EXPECT_EQ(kcore::NotifyInsertGames({8006}), 0);
  // Removes the announcer again, so that later tests in this process don't announce through it.
  kcore::SetGameAnnouncer(nullptr);
}

}  // namespace
