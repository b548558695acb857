// The downloaded page with kestrix::StartRemoteDeletion in its hook, as the program plugs it in:
// the program's own services (the process's database of the page's data folder, the process's
// task manager), the timing file's cycle, the fake game-menu server on 12200 found through a
// planted "trovgamemgr64" record. The page's end ends the thread.
#include <filesystem>
#include <fstream>

#include "kestrix/common/game_server.h"
#include "kestrix/common/tests/log_capture.h"
#include "kestrix/ui/pages/downloaded/tests/page_fixture.h"
#include "kestrix/ui/remotedel/remote_deletion.h"
#include "platform/service_store.h"
#include "platform/timing_file.h"
#include "testing/fake-gamemenu/fake_gamemenu.h"
#include "testing/fake-gamemenu/sql_probe.h"
#include "testing/netns/private_network.h"

namespace {

class remote_deletion_page : public downloaded_test::PageTest {
 protected:
  void SetUp() override {
    if (!testing::inPrivateNetwork()) GTEST_SKIP() << "needs a private network for port 12200";
    PageTest::SetUp();
    std::filesystem::create_directories(dir.file("services"));
    std::filesystem::create_directories(dir.file("gm/config"));
    std::ofstream(dir.file("gm/config/config.ini")) << "[config]\nserverip=127.0.0.1\n";
    setenv("KX_SERVICE_ROOT", dir.file("services").c_str(), 1);
    platform::ServiceConfig c;
    c.name = kGameServerService;
    c.binaryPathName = dir.file("gm/trovgamemgr64");
    c.foreign = true;
    c.foreignState = 4;
    ASSERT_EQ(platform::ServiceStore(dir.file("services")).writeConfig(c), 0u);
    std::ofstream(dir.file("timing.ini")) << "[ui]\nremotedel_cycle_ms=20\n";
    setenv(platform::kTimingFileEnv, dir.file("timing.ini").c_str(), 1);
  }
  void TearDown() override {
    PageTest::TearDown();
    unsetenv(platform::kTimingFileEnv);
    unsetenv("KX_SERVICE_ROOT");
  }
};

TEST_F(remote_deletion_page, ThePagesHookClearsARequestAndThePagesEndStopsTheThread) {
  LogCapture log;
  auto tables = std::make_shared<fakes::SqlBackend>(fakes::gameMenuSchema("external.sql"));
  fakes::execSql(*tables, "insert into tTemp2(gid, flag) values (4100, 1)");
  fakes::FakeGameMenu fake("127.0.0.1", 12200);
  fake.setSqlBackend(tables);
  DownloadedHooks hooks;
  hooks.startRemoteDeletion = kestrix::StartRemoteDeletion;
  Make(hooks, true);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return fakes::queryColumn(*tables, "select count(*) || '' from tTemp2") == std::vector<std::string>{"0"}; },
      10000));
  EXPECT_TRUE(log.has("info remote delete request,gid=4100,flag=1,path=,no local game: row only"));
  page.reset();
  EXPECT_TRUE(log.has("info external thread recv exit notify"));
}

}  // namespace
