// The downloaded page against the fake game-menu server on its real ports (12000: last-click
// times; 12001: its game database with the click counts), inside the test's private network.
// The server's address comes from the game-menu manager's own settings, found through a
// planted "trovgamemgr64" service record; the games come from a real kestrix.dat.
#include <filesystem>

#include <QLabel>

#include "include/msg/publicmsg.pb.h"
#include "kestrix/common/game_server.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/ui/pages/downloaded/tests/page_fixture.h"
#include "platform/little_endian.h"
#include "platform/service_store.h"
#include "testing/fake-gamemenu/fake_gamemenu.h"
#include "testing/fake-gamemenu/sql_probe.h"
#include "testing/netns/private_network.h"

namespace downloaded_test {
namespace {

class downloaded_page_gamemenu : public PageTest {
 protected:
  void SetUp() override {
    if (!testing::inPrivateNetwork()) GTEST_SKIP() << "needs a private network for the fixed ports";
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
    settings.db.retryWaitMs = 10;
    settings.db.heartbeatMs = 3600 * 1000;
    settings.connectSeconds = 1;

    std::vector<Game> games;
    for (uint32_t g = 1; g <= 10001; ++g) games.push_back({g, "g" + std::to_string(g), 1, 1024, g});
    Insert(games);
  }
  void TearDown() override {
    page.reset();
    if (client) client->Stop();
    unsetenv("KX_SERVICE_ROOT");
    PageTest::TearDown();
  }
  void StartFakes() {
    menu = std::make_unique<fakes::FakeGameMenu>("127.0.0.1", 12000);
    menu->setSqlBackend(std::make_shared<fakes::SqlBackend>(fakes::gameMenuSchema("gamedb.sql")));
    menu->setClickTimes({{1, 1709593689}, {2, 0}, {10001, 1709593689}});
    gameDb = std::make_shared<fakes::SqlBackend>(fakes::gameMenuSchema("gamedb.sql"));
    fakes::execSql(*gameDb, "insert into tGameList(GID, svrclick2) values(1, 10), (3, 9), (5001, 7)");
    gameDbFake = std::make_unique<fakes::FakeGameMenu>("127.0.0.1", 12001);
    gameDbFake->setSqlBackend(gameDb);
  }
  // The page with its worker and the game-menu client of its own, until the first load is shown.
  void ShowPage() {
    client = kestrix::TrovGameMgrSrv::MakeShared(settings);
    auto source = std::make_shared<GameMenuClickSource>(settings, [c = client] { return c; });
    DownloadedDeps deps = Deps(true);
    deps.clicks = source;
    page = std::make_unique<CDownOkGameDlg>(deps);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->ShownRows().size() == 10001; }, 30000));
  }
  std::string Text(uint32_t gid, int column) const {
    return WideToUtf8(ColumnText(*page->ShownRows()[size_t(RowOf(gid))], column));
  }

  kestrix::GameMgrSettings settings;
  std::shared_ptr<fakes::SqlBackend> gameDb;
  std::unique_ptr<fakes::FakeGameMenu> menu, gameDbFake;
  std::shared_ptr<kestrix::TrovGameMgrSrv> client;
};

// The gids of each last-click request the fake received, counted.
std::vector<size_t> LastClickRequests(const fakes::FakeGameMenu& fake) {
  std::vector<size_t> out;
  for (const auto& p : fakes::receivedOf(fake, kestrix::CMD_GETGAMELASTCLICKTIME)) {
    vyr_msg::trovgamemgr::publicmsg::getgamelastclicktime_req req;
    EXPECT_GE(p.body.size(), 4u);
    EXPECT_TRUE(req.ParseFromArray(p.body.data() + 4, int(p.body.size() - 4)));
    out.push_back(size_t(req.gids_size()));
  }
  return out;
}

TEST_F(downloaded_page_gamemenu, TenThousandAndOneGamesAreAskedInThreeBatchesAndShowTheFigures) {
  StartFakes();
  ShowPage();
  EXPECT_EQ(LastClickRequests(*menu), (std::vector<size_t>{5000, 5000, 1}));
  // The click counts: the client's cache is filled by the first batch's statements; the later
  // batches of the same load are answered from it (games it did not hold count 0).
  const auto statements = fakes::receivedOf(*gameDbFake, kestrix::CMD_DB_QUERY_TEXT);
  size_t asked = 0;
  for (const auto& s : statements)
    if (s.sql.starts_with("select GID,svrclick2 from tGameList where GID in ("))
      asked += size_t(std::count(s.sql.begin() + long(s.sql.find('(')), s.sql.end(), ',')) + 1;
  EXPECT_EQ(asked, 5000u);
  struct Case {
    uint32_t gid;
    const char* lastClick;
    const char* count;
  } cases[] = {{1, "2024-03-05 07:08:09", "10"}, {2, "", "0"}, {3, "--", "9"}, {5001, "--", "0"},
               {10001, "2024-03-05 07:08:09", "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gid);
    EXPECT_EQ(Text(c.gid, 7), c.lastClick);
    EXPECT_EQ(Text(c.gid, 8), c.count);
  }
}

TEST_F(downloaded_page_gamemenu, WithTheServerDownEveryGameIsListedWithoutFigures) {
  ShowPage();
  for (const auto& row : page->ShownRows()) {
    ASSERT_EQ(WideToUtf8(row->lastClickText), "--");
    ASSERT_EQ(WideToUtf8(row->clickCountText), "0");
  }
  EXPECT_EQ(page->CountLabel()->text().toStdString(), " 10001个（9.77GB）");
}

}  // namespace
}  // namespace downloaded_test
