/*
 * Checks how the game-menu server is found and judged local, using a private service store and
 * made-up adapter lists in place of the machine's own. The fixture plants a service record whose
 * binary path leads to a settings file in the test folder; the answers expected from the functions
 * under test follow from that record, the serverip setting and the adapters. The store's location
 * is handed over in KX_SERVICE_ROOT and the default adapter source is process-wide, so both are
 * cleared after use.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "kestrix/common/game_server.h"
#include "kestrix/common/service_query.h"
#include "platform/service_manager.h"
#include "platform/tests/test_dir.h"

namespace {

class FakeAdapters : public IAdapterSource {
 public:
  explicit FakeAdapters(std::vector<NetAdapter> list) : list_(std::move(list)) {}
  std::vector<NetAdapter> List() const override { return list_; }

 private:
  std::vector<NetAdapter> list_;
};

// A private service store with the game-menu server's record planted as an outside product.
class GameServerTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.file("services"));
    ::setenv("KX_SERVICE_ROOT", dir.file("services").c_str(), 1);
    // The folder and the variable come first, so that the manager opens on the private store.
    ASSERT_EQ(platform::ServiceManager::open(platform::kScManagerAllAccess, scm), 0u);
  }
  void TearDown() override { ::unsetenv("KX_SERVICE_ROOT"); }

  void plant(const std::string& name, const std::string& binaryPath, uint32_t state = 0) {
    platform::ServiceConfig c;
    c.name = name;
    c.binaryPathName = binaryPath;
    c.foreign = true;
    c.foreignState = state;
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(scm->createService(c, platform::kServiceAllAccess, nullptr), 0u);
  }
  // The server installed in <dir>/gm with the given settings text.
  void installServer(const std::string& settings) {
    std::filesystem::create_directories(dir.file("gm/config"));
    platform_test::writeFile(dir.file("gm/config/config.ini"), settings);
    plant(kGameServerService, dir.file("gm/trovgamemgr64"), platform::kServiceRunning);
  }

  platform_test::TestDir dir;
  std::optional<platform::ServiceManager> scm;
};

TEST_F(GameServerTest, IsGameServerLocalRules) {
  const NetAdapter lan{"eth0", true, {"192.168.1.5"}};
  const NetAdapter cableOut{"eth1", false, {"10.0.0.9"}};
  struct Case {
    const char* what;
    std::vector<NetAdapter> adapters;
    const char* settings;  // nullptr: the service is not installed
    bool local;
  } const cases[] = {
      {"no adapters", {}, "", false},
      {"only disconnected adapters, default address", {cableOut}, "", false},
      {"connected adapter, default 127.0.0.1", {lan}, "", true},
      {"any loopback address", {lan}, "[config]\nserverip=127.8.9.10\n", true},
      {"address of a connected adapter", {lan, cableOut}, "[config]\nserverip=192.168.1.5\n", true},
      {"address of a disconnected adapter", {lan, cableOut}, "[config]\nserverip=10.0.0.9\n", false},
      {"address of another PC", {lan}, "[config]\nserverip=192.168.1.77\n", false},
      {"unparsable address", {lan}, "[config]\nserverip=server-1\n", false},
      {"zero address", {lan}, "[config]\nserverip=0.0.0.0\n", false},
      {"service not installed", {lan}, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty store lets each case create the same service name again and leaves the nullptr case
    // without one.
    std::filesystem::remove_all(dir.file("services"));
    std::filesystem::create_directories(dir.file("services"));
    if (c.settings) installServer(c.settings);
    EXPECT_EQ(IsGameServerLocal(FakeAdapters(c.adapters)), c.local);
  }
}

TEST_F(GameServerTest, ServerIpDefaultsWhenTheKeyIsMissing) {
  EXPECT_EQ(GetGameServerIp(), "");  // not installed yet: nothing to connect to, and nothing kept
  installServer("[config]\nother=1\n");
  EXPECT_EQ(GetGameServerIp(), "127.0.0.1");
}

TEST_F(GameServerTest, ServiceQueries) {
  plant("menu", "\"/opt/game menu/trovgamemgr64\" -service", platform::kServiceRunning);
  plant("nostate", "/opt/x/y");
  // 260 characters in all, which the query refuses with -1 instead of returning a shortened path.
  plant("toolong", "/" + std::string(259, 'p'));
  std::string path = "stale";
  // The length counts quotes and arguments: 30 for the quoted path and 9 for the space and
  // "-service".
  EXPECT_EQ(QueryServiceBinaryPath("menu", path), 39);
  EXPECT_EQ(path, "\"/opt/game menu/trovgamemgr64\" -service");
  EXPECT_EQ(QueryServiceBinaryPath("missing", path), -1);
  EXPECT_EQ(path, "");
  EXPECT_EQ(QueryServiceBinaryPath("toolong", path), -1);
  EXPECT_EQ(QueryServiceBinaryPath("", path), -1);

  EXPECT_EQ(QueryServiceState("menu"), platform::kServiceRunning);
  // 0 stands for a record without a state as well as for a missing service, so callers cannot tell
  // the two apart.
  EXPECT_EQ(QueryServiceState("nostate"), 0u);
  EXPECT_EQ(QueryServiceState("missing"), 0u);
}

TEST_F(GameServerTest, TheDefaultListFollowsTheProcessSourceUntilItIsCleared) {
  installServer("[config]\nserverip=192.168.1.5\n");
  // Taken before the swap, as the reference for the check that a null source brings the system
  // list back.
  const std::vector<NetAdapter> system = SystemAdapters().List();
  SetProcessAdapters(std::make_shared<FakeAdapters>(std::vector<NetAdapter>{{"eth0", true, {"192.168.1.5"}}}));
  ASSERT_EQ(SystemAdapters().List().size(), 1u);
  EXPECT_EQ(SystemAdapters().List()[0].name, "eth0");
  EXPECT_TRUE(IsGameServerLocal());
  SetProcessAdapters(std::make_shared<FakeAdapters>(std::vector<NetAdapter>{}));
  EXPECT_FALSE(IsGameServerLocal());
  SetProcessAdapters(nullptr);
  EXPECT_EQ(SystemAdapters().List().size(), system.size());
}

TEST(GameServerConfigPath, FolderOfTheProgram) {
  EXPECT_EQ(GameServerConfigPathFor("/opt/gm/trovgamemgr64"), "/opt/gm/config/config.ini");
  // Quotes and arguments are dropped, the space inside the quoted folder is kept, and
  // config/config.ini replaces the program name.
  EXPECT_EQ(GameServerConfigPathFor("\"/opt/game menu/trovgamemgr64\" -service"), "/opt/game menu/config/config.ini");
}

}  // namespace

namespace {

TEST(SystemAdapters, LoopbackIsNeverListed) {
  for (const NetAdapter& a : SystemAdapters().List()) {
    EXPECT_NE(a.name, "lo");
    // rfind with position 0 can match only at the start, so a result of 0 would mean the address
    // begins with "127.".
    for (const std::string& address : a.addresses) EXPECT_NE(address.rfind("127.", 0), 0u) << a.name;
  }
}

}  // namespace
