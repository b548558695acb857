// The diskless server's client with a planted "trovserver64" record, game folders on a mapped
// drive in a temporary folder and an injected steady clock; the notifications go to the fake
// game-menu server standing in for the diskless server. Then the holder's stop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_header.h"
#include "kestrix/common/tests/log_capture.h"
#include "kestrix/common/tests/run_program.h"
#include "kestrix/servers/diskless/diskless_servers.h"
#include "kestrix/servers/diskless/trov_diskless_srv.h"
#include "platform/ini.h"
#include "platform/service_manager.h"
#include "platform/tests/test_dir.h"
#include "testing/fake-gamemenu/fake_gamemenu.h"
#include "testing/fake-gamemenu/sql_probe.h"
#include "testing/netns/private_network.h"

using namespace kestrix;

namespace {

constexpr int64_t kSecond = 1'000'000'000;

// Each test works in its own temporary folder, which holds the service records, the drive D and
// the server's program folder, so results are read back from disk. A test plants the record and
// icons it needs before the call.
class DisklessTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.file("services"));
    ::setenv("KX_SERVICE_ROOT", dir.file("services").c_str(), 1);
    // Opened once KX_SERVICE_ROOT points into the temporary folder; TearDown removes the variable
    // so that it does not reach later tests.
    ASSERT_EQ(platform::ServiceManager::open(platform::kScManagerAllAccess, scm), 0u);
    // The fixed 11501 is the default notifyPort, which a separate kxtool process needs to find the
    // fake. Outside a private network the port is 0, a free one, and reaches the client through
    // the settings.
    notify = std::make_unique<fakes::FakeGameMenu>("127.0.0.1", testing::inPrivateNetwork() ? 11501 : 0);
    settings.notifyPort = notify->port();
    settings.transportWaitMs = 200;
    settings.transportQuietWaits = 2;
    // The client keeps its own copy of the settings, but the lambda reads the fixture's member, so
    // changing `now` moves the clock of a client already built.
    settings.steadyNowNs = [this] { return now; };
    settings.driveMap = [this] {
      platform::DriveMap m;
      m.set('D', dir.file("d"));
      return m;
    };
  }
  void TearDown() override { ::unsetenv("KX_SERVICE_ROOT"); }

  // The folder of binaryPath decides where the client puts the icons, so it has to lie inside the
  // temporary folder for iconFolder() to match.
  void plantServer(const std::string& binaryPath) {
    platform::ServiceConfig c;
    c.name = kDisklessServerService;
    c.binaryPathName = binaryPath;
    c.foreign = true;
    c.foreignState = platform::kServiceRunning;
    ASSERT_EQ(scm->createService(c, platform::kServiceAllAccess, nullptr), 0u);
  }
  // The icon of a game in "D:\mydepot\<gid>\".
  void plantIcon(uint32_t gid, const std::string& bytes) {
    const std::string folder = dir.file("d/mydepot/" + std::to_string(gid));
    std::filesystem::create_directories(folder);
    platform_test::writeFile(folder + "/" + std::to_string(gid) + ".ico", bytes);
  }
  // Decimal digits have the same code in char and char16_t, so the number can be widened digit by
  // digit. For 8006 the result is "D:\mydepot\8006\", with the closing backslash the client relies
  // on.
  static std::u16string folderOf(uint32_t gid) {
    std::u16string f = u"D:\\mydepot\\";
    for (char ch : std::to_string(gid)) f += char16_t(ch);
    return f + u"\\";
  }
  std::string iconFolder() const { return dir.file("trovserver/client/local_icon"); }
  std::string userDisk() const { return iconFolder() + "/userdisk.ini"; }
  // "none" comes back when the file or the key is missing, which keeps "not written" apart from
  // any value a test expects.
  std::string status() const { return platform::getProfileString("config", "status", "none", userDisk(), 64); }
  size_t frames() const { return fakes::receivedOf(*notify, CMD_DISK_ICON_NOTIFY).size(); }

  platform_test::TestDir dir;
  std::optional<platform::ServiceManager> scm;
  std::unique_ptr<fakes::FakeGameMenu> notify;
  DisklessSettings settings;
  int64_t now = 1000 * kSecond;
  LogCapture log;
};

// With the default interval of 30 s the clock runs 1001 (sent), 1011 (10 s later, held back), 1051
// (50 s after the last one sent, sent again) and 1111 (not a first download).
TEST_F(DisklessTest, FirstDownloadsCopyMarkAndNotifyAtMostOncePerInterval) {
  // The quotes and the argument after the path check that the program's folder is still found; the
  // other tests plant a bare path.
  plantServer("\"" + dir.file("trovserver/trovserver64") + "\" -service");
  plantIcon(8006, "icon-a");
  plantIcon(8007, "icon-b");
  TrovDisklessSrv srv(settings);

  now += kSecond;  // the first notification after start is never held back
  EXPECT_EQ(srv.NotifyIconUpdate(8006, folderOf(8006), true), IconNotifyResult::Notified);
  EXPECT_EQ(platform_test::readFile(iconFolder() + "/8006.ico"), "icon-a");
  EXPECT_EQ(status(), "0");
  // An assertion that ends the test, because back() below needs at least one received package.
  ASSERT_EQ(frames(), 1u);
  const fakes::ReceivedPackage frame = notify->received().back();
  EXPECT_EQ(frame.magic, kPkgMagicRyv);
  EXPECT_EQ(frame.version, kPkgVersionRyv);
  EXPECT_EQ(frame.subCommand, 4u);
  EXPECT_EQ(frame.totalLength, 40u);

  // The changed status shows that the next call really writes 0 again, and the extra key shows
  // that it replaces one value and not the whole file.
  platform::writeProfileString("config", "status", "5", userDisk());
  platform::writeProfileString("config", "other", "kept", userDisk());
  now += 10 * kSecond;
  EXPECT_EQ(srv.NotifyIconUpdate(8007, folderOf(8007), true), IconNotifyResult::Marked);
  EXPECT_EQ(platform_test::readFile(iconFolder() + "/8007.ico"), "icon-b");
  EXPECT_EQ(status(), "0");  // written again
  EXPECT_EQ(platform::getProfileString("config", "other", "", userDisk(), 64), "kept");
  EXPECT_EQ(frames(), 1u);

  now += 40 * kSecond;
  EXPECT_EQ(srv.NotifyIconUpdate(8006, folderOf(8006), true), IconNotifyResult::Notified);
  EXPECT_EQ(frames(), 2u);

  // A game downloaded again: the icon is copied over the old one, nothing else happens.
  platform::writeProfileString("config", "status", "7", userDisk());
  plantIcon(8006, "icon-a2");
  now += 60 * kSecond;
  // The interval has long passed, so firstDownload being false is the sole reason that nothing is
  // marked or sent.
  EXPECT_EQ(srv.NotifyIconUpdate(8006, folderOf(8006), false), IconNotifyResult::Copied);
  EXPECT_EQ(platform_test::readFile(iconFolder() + "/8006.ico"), "icon-a2");
  EXPECT_EQ(status(), "7");
  EXPECT_EQ(frames(), 2u);

  // An icon missing from the game folder: nothing at all, even for a first download.
  std::filesystem::create_directories(dir.file("d/mydepot/8008"));
  EXPECT_EQ(srv.NotifyIconUpdate(8008, folderOf(8008), true), IconNotifyResult::NoIcon);
  EXPECT_FALSE(std::filesystem::exists(iconFolder() + "/8008.ico"));
  EXPECT_EQ(status(), "7");
  EXPECT_EQ(frames(), 2u);
  // This icon exists under drive D, so NoIcon comes from the failed translation of the folder and
  // not from the test for the file.
  EXPECT_EQ(srv.NotifyIconUpdate(8006, u"Q:\\mydepot\\8006\\", true), IconNotifyResult::NoIcon);  // no drive Q
}

TEST_F(DisklessTest, WithoutTheServersRecordNothingIsCopiedWrittenOrSent) {
  // The icon is looked for before the server's record, so without it the call would end in NoIcon
  // and not reach the case tested here.
  plantIcon(8006, "icon-a");
  TrovDisklessSrv srv(settings);
  EXPECT_EQ(srv.NotifyIconUpdate(8006, folderOf(8006), true), IconNotifyResult::NoServer);
  EXPECT_EQ(countOf(log.text(), "diskless server not found, icon of game 8006 not copied"), 1u);
  EXPECT_FALSE(std::filesystem::exists(iconFolder()));
  EXPECT_EQ(frames(), 0u);
}

TEST_F(DisklessTest, ServerNotListeningIsOneLineAndTheIntervalStillCounts) {
  plantServer(dir.file("trovserver/trovserver64"));
  plantIcon(8006, "icon-a");
  // Destroying the fake closes its listener while settings keeps the port number, so the connect
  // fails. frames() must not be called from here on, since it dereferences notify.
  notify.reset();
  TrovDisklessSrv srv(settings);
  EXPECT_EQ(srv.NotifyIconUpdate(8006, folderOf(8006), true), IconNotifyResult::NotifyFailed);
  EXPECT_EQ(countOf(log.text(), "info notify update disk fail,server err="), 1u);
  // The mark is written before the connect is tried and stays when that fails.
  EXPECT_EQ(status(), "0");
  // 5 s is less than the 30 s interval: the failed attempt used up both the free first turn and
  // the time stamp.
  now += 5 * kSecond;
  EXPECT_EQ(srv.NotifyIconUpdate(8006, folderOf(8006), true), IconNotifyResult::Marked);
}

// The holder is built directly and not through Instance(), so it belongs to this test and adds
// nothing to the process's shutdown sequence.
TEST_F(DisklessTest, HolderStopTwiceLogsBothLinesEachTimeAndStopsOnce) {
  fakes::FakeGameMenu gameDb, serverDb;  // the manager's two database services
  GameMgrSettings mgr;
  mgr.gameDbPort = gameDb.port();
  mgr.serverDbPort = serverDb.port();
  // One hour, far beyond the test's end, so that no heartbeat disturbs the package counts compared
  // below.
  mgr.db.heartbeatMs = 3600 * 1000;
  mgr.retryWaitMs = 10;
  mgr.gameServerIp = [] { return std::string("127.0.0.1"); };
  DisklessServers holder(settings, mgr);
  ASSERT_NE(holder.diskless(), nullptr);
  holder.Stop();
  holder.Stop();
  const std::string text = log.text();
  // Counted apart: the database clients' threads may log between the two lines.
  EXPECT_EQ(countOf(text, "info trovserver stop\n"), 2u);
  EXPECT_EQ(countOf(text, "info TrovGameMgrSrv stop\n"), 2u);
  EXPECT_EQ(countOf(text, "info RemoteDbUtil Stop"), 2u);  // one per database client, once

  // The stopped manager client fails at once and sends nothing.
  const size_t sent = gameDb.packageCount();
  dbformat g{};
  g.gid = 8006;
  EXPECT_FALSE(holder.gameMgr()->AddGame(g));
  EXPECT_EQ(gameDb.packageCount(), sent);

  holder.End(true);
  EXPECT_EQ(holder.gameMgr(), nullptr);
  EXPECT_EQ(holder.diskless(), nullptr);
  // End calls Stop a third time, yet the count stays at two, since the stopped flag was already
  // set.
  EXPECT_EQ(countOf(log.text(), "info RemoteDbUtil Stop"), 2u);
}

}  // namespace

namespace {

TEST_F(DisklessTest, KxtoolCopiesTheIconAndNotifiesOnAFirstDownload) {
  // The tool runs as a separate process and gets none of the fixture's settings, so it needs the
  // default port and the drive mapping from config.ini.
  if (!testing::inPrivateNetwork()) GTEST_SKIP() << "needs a private network for the fixed port";
  plantServer(dir.file("trovserver/trovserver64"));
  plantIcon(8006, "icon-a");
  platform_test::writeFile(dir.file("config.ini"), "[drives]\nD=" + dir.file("d") + "\n");
  const std::string kxtool = buildProgram("kxtool");
  ProgramResult r = runProgram({kxtool, "--datadir", dir.path(), "diskless", "notify", "8006", "D:\\mydepot\\8006\\"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "copied\n");
  EXPECT_EQ(platform_test::readFile(iconFolder() + "/8006.ico"), "icon-a");
  EXPECT_EQ(frames(), 0u);
  // A new process means a new client object, whose first notification is not held back.
  r = runProgram({kxtool, "--datadir", dir.path(), "diskless", "notify", "8006", "D:\\mydepot\\8006\\", "--first"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "notified\n");
  EXPECT_EQ(status(), "0");
  EXPECT_EQ(frames(), 1u);
  // No icon of 8007 was planted: a well-formed call that finds none exits with 1, while the
  // missing folder argument below exits with 2.
  r = runProgram({kxtool, "--datadir", dir.path(), "diskless", "notify", "8007", "D:\\mydepot\\8007\\", "--first"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "no-icon\n");
  EXPECT_EQ(runProgram({kxtool, "diskless", "notify", "8006"}).exitCode, 2);
}

}  // namespace
