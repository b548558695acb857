// kxtool's game service end to end, inside the test's private network on the real ports: a
// café adapter (a veth pair) opens the gate, the foreign records choose the kind, and the fakes
// stand in for the café's servers: the game-menu manager (game database 12001, server database
// 13001, game-menu server 12000), the diskless server (11501), the other product's game-DB
// service (5762), a cloud game menu (11550 and 12000 on its own addresses) and the catalogue
// service, whose withdrawn game reaches the game-menu server through kxtool sync-once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/game_server.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_header.h"
#include "kestrix/common/net/pkg_helper.h"
#include "kestrix/common/tests/run_program.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/common/zip/tests/zip_builder.h"
#include "kestrix/servers/choice/game_service_choice.h"
#include "platform/ini.h"
#include "platform/service_store.h"
#include "platform/tests/test_dir.h"
#include "protobuf/d9929.pb.h"
#include "testing/fake-catalogue/fake_catalogue.h"
#include "testing/fake-cloudmenu/fake_cloudmenu.h"
#include "testing/fake-gamemenu/fake_gamemenu.h"
#include "testing/fake-gamemenu/sql_probe.h"
#include "testing/netns/private_network.h"

using namespace kestrix;

namespace {

// Set once for the whole test program, as every test runs the same tool.
const std::string kKxtool = buildProgram("kxtool");
constexpr uint32_t kNoState = 0;
constexpr uint32_t kRunning = 4;

// An empty result means that no ip program can be run here; addCafeAdapter then fails and the
// tests are skipped.
std::string ipTool() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (::access(p, X_OK) == 0) return p;
  return "";
}

// One connected café adapter in the private network (a veth pair, both ends up).
bool addCafeAdapter() {
  // A static result, so the commands run once per process: a second "link add" of the same name
  // would fail. A failure is remembered as well and skips every later test.
  static const bool added = [] {
    const std::string ip = ipTool();
    if (ip.empty()) return false;
    // The order matters: the pair must exist before it can take an address or be set up. The peer
    // is set up too, because a veth end has a link only while both ends are up.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{ip, "link", "add", "kxcafe0", "type", "veth", "peer", "name", "kxcafe1"},
          {ip, "addr", "add", "192.0.2.10/24", "dev", "kxcafe0"},
          {ip, "link", "set", "kxcafe0", "up"},
          {ip, "link", "set", "kxcafe1", "up"}}) {
      const ProgramResult r = runProgram(args);
      if (r.exitCode != 0) {
        std::fprintf(stderr, "%s failed: %s\n", args[1].c_str(), r.err.c_str());
        return false;
      }
    }
    return true;
  }();
  return added;
}

// Each test gets a data folder of its own with a running manager, a diskless server, one icon and
// two games. The tool runs as a separate process, so the tests prepare it through files and
// environment variables and judge it by its output, its exit code and what the fakes received.
class GameServiceE2e : public testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp at once and the test's body is not run.
    if (!testing::inPrivateNetwork()) GTEST_SKIP() << "needs a private network for the fixed ports";
    if (!addCafeAdapter()) GTEST_SKIP() << "no veth adapter could be made in the private network";
    std::filesystem::create_directories(dir.file("services"));
    ::setenv("KX_SERVICE_ROOT", dir.file("services").c_str(), 1);
    std::filesystem::create_directories(dir.file("gm/config"));
    platform_test::writeFile(dir.file("gm/config/config.ini"), "[config]\nserverip=127.0.0.1\n");
    // The gate needs this record in every test; the tests that want another kind write over it or
    // add a mainip.
    plant(kGameServerService, dir.file("gm/trovgamemgr64"), kRunning);
    plant(kDisklessServerServiceName, dir.file("trovserver/trovserver64"), kRunning);
    std::filesystem::create_directories(dir.file("d/mydepot/8006"));
    // The tests expect the same 70000 bytes back, so an icon cut short on its way would be
    // noticed.
    platform_test::writeFile(dir.file("d/mydepot/8006/8006.ico"), std::string(70000, 'i'));
    platform::writeProfileString("drives", "D", dir.file("d"), dir.file("config.ini"));
    // Short waits for the tool; the keep-alive passes stay out of the way.
    platform_test::writeFile(dir.file("timing.ini"), "[servers]\nr7625_heartbeat_ms=3600000\n");
    ::setenv("KX_TIMING_FILE", dir.file("timing.ini").c_str(), 1);

    // Opened on the folder the tool later gets as --datadir. The object is gone when SetUp
    // returns, before the tool is first started.
    LocalGameDb local(LocalGameDbSettings{dir.path(), {}, {}});
    ASSERT_EQ(local.Open(), 0);
    // 8006 has no first download time yet and so counts as a first announcement, while 8049
    // already has one.
    ASSERT_EQ(local.Execute("insert into tGameList(GID,gname,status,gsvrpath,svrver,gsize,gupdatetime,gfirstdowntime) "
                            "values(8006,'First',2,'D:\\mydepot\\8006\\',4,100,1650000000,0),"
                            "(8049,'Update',2,'D:\\mydepot\\8049\\',4,100,1660000000,1600000000)"),
              2);
  }
  // gtest calls this after a skipped SetUp too; removing a variable that was never set does no
  // harm.
  void TearDown() override {
    ::unsetenv("KX_SERVICE_ROOT");
    ::unsetenv("KX_TIMING_FILE");
  }

  static constexpr const char* kDisklessServerServiceName = "trovserver64";

  void plant(const std::string& name, const std::string& binary, uint32_t state) const {
    platform::ServiceConfig c;
    c.name = name;
    c.binaryPathName = binary;
    c.foreign = true;
    c.foreignState = state;
    // ASSERT leaves only this helper. The failure is recorded, but the calling test runs on.
    ASSERT_EQ(platform::ServiceStore(dir.file("services")).writeConfig(c), 0u);
  }
  // Every call is a new process, so the service is chosen afresh from the files as they stand at
  // that moment.
  ProgramResult tool(std::vector<std::string> args) const {
    args.insert(args.begin(), {kKxtool, "--datadir", dir.path()});
    return runProgram(args);
  }

  // The game-menu manager with its game-menu server, and the diskless server.
  void startManager() {
    gameDb = std::make_shared<fakes::SqlBackend>(fakes::gameMenuSchema("gamedb.sql"));
    // Two rows are added to the server list, and the tests expect each delete at two game-menu
    // servers, the fakes menu and menu2.
    serverDb = std::make_shared<fakes::SqlBackend>(fakes::gameMenuSchema("serverdb.sql") +
                                                   "\ninsert into tServerIpMng values(16777343,1),(33554559,1);");
    gameDbFake = std::make_unique<fakes::FakeGameMenu>("127.0.0.1", 12001);
    gameDbFake->setSqlBackend(gameDb);
    serverDbFake = std::make_unique<fakes::FakeGameMenu>("127.0.0.1", 13001);
    serverDbFake->setSqlBackend(serverDb);
    menu = std::make_unique<fakes::FakeGameMenu>("127.0.0.1", 12000);
    menu2 = std::make_unique<fakes::FakeGameMenu>("127.0.0.2", 12000);
    disk = std::make_unique<fakes::FakeGameMenu>("127.0.0.1", 11501);
  }
  // Collects the ids in the order received, so a comparison with a list of one also proves that
  // the delete came only once.
  static std::vector<uint32_t> deletedGames(const fakes::FakeGameMenu& fake) {
    std::vector<uint32_t> out;
    for (const auto& p : fake.received()) {
      d9929::COM_SM_DELETEGAME_req m;
      // The message starts after the first 4 bytes of the body. The size is checked first, since
      // size() - 4 on a shorter body would wrap to a huge number.
      if (p.command == CMD_SM_DELETEGAME && p.body.size() >= 4 && m.ParseFromArray(p.body.data() + 4, int(p.body.size() - 4)))
        out.push_back(m.gid());
    }
    return out;
  }

  platform_test::TestDir dir;
  // Shared with the fakes, so a test can read the tables after the tool's statements have run on
  // them.
  std::shared_ptr<fakes::SqlBackend> gameDb, serverDb;
  std::unique_ptr<fakes::FakeGameMenu> gameDbFake, serverDbFake, menu, menu2, disk;
};

TEST_F(GameServiceE2e, D9929AnnouncesRemovesAndMovesAGame) {
  startManager();
  ProgramResult r = tool({"gameservice", "which"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "d9929\nwhy: no [gamedb] mainip; service trovgamemgr64 is running\n");

  // Two ids but one announcement: 8049 is the program's own update package and is not passed on.
  r = tool({"gameservice", "insert", "8006", "8049"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "announced=1\n");
  // The row's gfirstdowntime was 0, so the manager gets the update time 1650000000 in its place.
  // The single result also shows that 8049 was not added.
  EXPECT_EQ(fakes::queryColumn(*gameDb, "select gname || '|' || downpath || '|' || gfirstdowntime from tGameList"),
            std::vector<std::string>{"First|D:\\mydepot\\8006\\|1650000000"});
  // The target lies beside the diskless server's program as its service record names it.
  EXPECT_EQ(platform_test::readFile(dir.file("trovserver/client/local_icon/8006.ico")), std::string(70000, 'i'));
  EXPECT_EQ(disk->packageCount(), 1u);  // a first download: the diskless server is told
  EXPECT_NE(r.err.find("ended GameService"), std::string::npos) << r.err;

  r = tool({"gameservice", "remove", "8006", "--files"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "result=0\n");
  // One delete at each server: the broadcast reaches both and repeats at neither.
  EXPECT_EQ(deletedGames(*menu), std::vector<uint32_t>{8006});
  EXPECT_EQ(deletedGames(*menu2), std::vector<uint32_t>{8006});

  r = tool({"gameservice", "path", "8006", "E:\\games\\8006\\"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The removal was only a broadcast to the game-menu servers, so the manager's row is still there
  // for the path change to update.
  EXPECT_EQ(fakes::queryColumn(*gameDb, "select downpath from tGameList where GID=8006"),
            std::vector<std::string>{"E:\\games\\8006\\"});

  // No kind applies: nothing announced, the tool says why.
  plant(kGameServerService, dir.file("gm/trovgamemgr64"), 1);
  // Exit code 1 means that no kind applies; the second output line gives the rule and the state
  // that led there.
  r = tool({"gameservice", "which"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "none\nwhy: no [gamedb] mainip; service trovgamemgr64 is not running (state 1)\n");
  r = tool({"gameservice", "insert", "8006"});
  EXPECT_EQ(r.exitCode, 1);
  // -1 stands for no service, unlike 0, which would mean that a service took none of the games.
  EXPECT_EQ(r.out, "announced=-1\n");
  EXPECT_NE(r.err.find("unknown game service."), std::string::npos) << r.err;

  // Wrong use has its own exit code 2: an id that is no number, a missing id, an unknown command.
  EXPECT_EQ(tool({"gameservice", "insert", "x"}).exitCode, 2);
  EXPECT_EQ(tool({"gameservice", "remove"}).exitCode, 2);
  EXPECT_EQ(tool({"gameservice", "bogus"}).exitCode, 2);
}

TEST_F(GameServiceE2e, R7625AnnouncesAndQueuesTheRemoval) {
  // Replaces the running record from SetUp. With the manager running the choice would be d9929,
  // whatever qelupdate's state.
  plant(kGameServerService, dir.file("gm/trovgamemgr64"), kNoState);
  plant(kestrix::kR7625UpdateService, dir.file("qel/qelupdate"), kRunning);
  fakes::FakeGameMenu service("127.0.0.1", 5762);
  auto db = std::make_shared<fakes::SqlBackend>(fakes::gameMenuSchema("r7625.sql") +
                                                "\ninsert into tPcArea values('1','hall');");
  service.setSqlBackend(db);

  ProgramResult r = tool({"gameservice", "which"});
  // Only the kind is compared; the line with the reason may be worded freely.
  EXPECT_EQ(r.out.substr(0, 6), "r7625\n") << r.out;
  r = tool({"gameservice", "insert", "8006"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "announced=1\n");
  EXPECT_EQ(fakes::queryColumn(*db, "select gname || '|' || gsvrpath from tgamelist"),
            std::vector<std::string>{"First|D:\\mydepot\\8006\\"});
  // Checked before the removal, as otherwise the status of 0 found later would prove nothing.
  EXPECT_NE(fakes::queryColumn(*db, "select status || '' from tgamelist where gid=8006"),
            std::vector<std::string>{"0"});

  r = tool({"gameservice", "remove", "8006"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The removal is only queued, so a status of 0 after the tool's exit shows that the queue was
  // worked off before the process ended.
  EXPECT_EQ(fakes::queryColumn(*db, "select status || '' from tgamelist where gid=8006"),
            std::vector<std::string>{"0"});
}

TEST_F(GameServiceE2e, CloudAnnouncesToEveryServerWithTheIconAtTheMain) {
  platform::writeProfileString("gamedb", "mainip", "127.0.0.5", dir.file("config.ini"));
  // The empty piece at the end of the list is skipped, which leaves one broadcast address beside
  // the main one.
  platform::writeProfileString("gamedb", "broadcastips", "127.0.0.6;;", dir.file("config.ini"));
  // The second port is served only at the main address, because the icon is expected there alone.
  fakes::FakeCloudMenu main("127.0.0.5", 11550), mainBlocks("127.0.0.5", 12000), other("127.0.0.6", 11550);

  // The manager's record still says running, so this also shows that a mainip goes first.
  ProgramResult r = tool({"gameservice", "which"});
  EXPECT_EQ(r.out.substr(0, 6), "cloud\n") << r.out;
  r = tool({"gameservice", "insert", "8006"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "announced=1\n");
  for (const auto* server : {&main, &other}) {
    const auto d = server->descriptions();
    // Exactly one description per server; ASSERT, because d[0] is read next.
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].gid, 8006u);
    EXPECT_EQ(d[0].gname, "First");
  }
  EXPECT_EQ(mainBlocks.icon("8006.ico"), std::string(70000, 'i'));
  EXPECT_EQ(mainBlocks.refreshes(), 1u);
}

TEST_F(GameServiceE2e, AGameTheCatalogueWithdrawsReachesTheGameMenuServersAsADelete) {
  startManager();
  fakes::FakeCatalogue catalogue("127.0.0.1", 9099);
  // Both settings must lead to the fake: szUrl is asked for the version, and Plurl is the folder
  // from which the named list is fetched.
  platform::writeProfileString("config", "szUrl", catalogue.baseUrl() + "/login/checkVersion", dir.file("config.ini"));
  platform::writeProfileString("config", "Plurl", catalogue.baseUrl() + "/xml/", dir.file("config.ini"));
  kestrix::test::ZipBuildEntry entry;
  entry.name = "list.xml";
  // The entry with D="1" is the withdrawn game. 9001 has no such mark and stays, so only one
  // delete may follow.
  entry.data = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<doc V=\"12\" T=\"full\" N=\"cloud\">\n"
               "  <game I=\"8006\" D=\"1\"/>\n  <game I=\"9001\" P=\"a\"><info N=\"Kept\"/></game>\n</doc>\n";
  // The answer names list.zip, which is why the archive below is served under /xml/, the folder
  // set as Plurl.
  catalogue.serveVersionCheck("flag=0&file=list.zip&version=5");
  catalogue.serveFile("/xml/list.zip", kestrix::test::buildZip({entry}));

  ProgramResult r = tool({"sync-once"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(deletedGames(*menu), std::vector<uint32_t>{8006}) << r.err;
  EXPECT_EQ(deletedGames(*menu2), std::vector<uint32_t>{8006});
  // Opened only after the tool has exited, so the count shows what the finished sync left in the
  // file.
  LocalGameDb local(LocalGameDbSettings{dir.path(), {}, {}});
  ASSERT_EQ(local.Open(), 0);
  EXPECT_EQ(local.QueryInt("select count(*) from tGameList where gid=8006"), 0);
}

}  // namespace
