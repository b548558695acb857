// The start-up steps that decide from files: which logs go, which program folders are refused,
// what becomes of a "config.ini" that is a directory, the log's file name and line ends, and
// the firewall routines' answers where no per-program firewall exists.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "kestrix/common/log.h"
#include "kestrix/ui/app/app_log.h"
#include "kestrix/ui/app/config_file.h"
#include "kestrix/ui/app/depot_guard.h"
#include "kestrix/ui/app/firewall.h"
#include "kestrix/ui/app/log_purge.h"
#include "platform/tests/test_dir.h"

namespace {

namespace fs = std::filesystem;
using platform_test::readFile;
using platform_test::TestDir;
using platform_test::writeFile;

// Sets access and write time alike, on a link itself rather than its target. A failed assertion
// leaves only this helper; the calling test goes on.
void SetMtime(const std::string& path, std::time_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(LogPurge, DeletesLogsSevenDaysOldOrOlderAndNothingElse) {
  TestDir dir;
  // The clock is a fixed argument, so the ages below are exact to the second on whatever day the
  // test runs.
  const std::time_t now = 1'800'000'000;
  // The age is counted back from now, and the nanoseconds are added to the resulting second, which
  // makes the file younger. frac.log is thus really 604,799.000000001 seconds old and still goes,
  // because only whole seconds are compared.
  struct Case {
    const char* name;
    std::time_t age;
    long nanoseconds;
    bool goes;
  } cases[] = {
      {"a.log", kLogKeepSeconds, 0, true},
      {"x.LOG", kLogKeepSeconds + 86400, 0, true},
      {"frac.log", kLogKeepSeconds, 999'999'999, true},  // the fraction is cut, not rounded
      {"b.log", kLogKeepSeconds - 3600, 0, false},
      {"edge.log", kLogKeepSeconds - 1, 0, false},
      {"old.txt", kLogKeepSeconds * 4, 0, false},
      {"log", kLogKeepSeconds * 4, 0, false},
      {".log", kLogKeepSeconds * 4, 0, true},
  };
  for (const Case& c : cases) {
    // The write comes first, since it would renew a time set before it.
    writeFile(dir.file(c.name), "x");
    SetMtime(dir.file(c.name), now - c.age, c.nanoseconds);
  }
  // A read-only log goes too; a folder, and a link to an old log outside, stay.
  ::chmod(dir.file("a.log").c_str(), 0444);
  fs::create_directory(dir.file("sub.log"));
  // Old enough and rightly named, so only its type can save this folder.
  SetMtime(dir.file("sub.log"), now - kLogKeepSeconds * 4, 0);
  TestDir outside;
  writeFile(outside.file("target.log"), "keep");
  SetMtime(outside.file("target.log"), now - kLogKeepSeconds * 4, 0);
  fs::create_symlink(outside.file("target.log"), dir.file("link.log"));

  // The four are a.log, x.LOG, frac.log and .log.
  EXPECT_EQ(PurgeOldLogs(dir.path(), now), 4u);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir.file(c.name)), !c.goes) << c.name;
  EXPECT_TRUE(fs::is_directory(dir.file("sub.log")));
  EXPECT_TRUE(fs::is_symlink(dir.file("link.log")));
  EXPECT_EQ(readFile(outside.file("target.log")), "keep");
  // A folder that cannot be opened gives 0, not an exception.
  EXPECT_EQ(PurgeOldLogs(dir.file("missing"), now), 0u);
}

TEST(DownloadFolderGuard, RefusesOnlyAFolderDirectlyInsideMydepotOfAMappedDrive) {
  platform::DriveMap drives;
  ASSERT_TRUE(drives.set('D', "/srv/games/d"));
  // A small letter and a mapped folder with a trailing slash must make no difference to the guard.
  ASSERT_TRUE(drives.set('e', "/mnt/e/"));
  // For the first path the parent is /srv/games/d/mydepot, in drive form D:\mydepot, which is
  // compared as x:\mydepot and refused. For /srv/games/d/mydepot itself the parent is the disk's
  // root, so it passes.
  struct Case {
    const char* programDir;
    bool refused;
  } cases[] = {
      {"/srv/games/d/mydepot/k", true},
      {"/srv/games/d/MyDepot/kestrix", true},
      {"/srv/games/d/MYDEPOT/k/", true},
      {"/mnt/e/mydepot/k", true},
      {"/srv/games/d/mydepot/x/k", false},
      {"/srv/games/d/mydepot", false},
      {"/srv/games/d/mydepot2/k", false},
      {"/srv/games/d/my/mydepot/k", false},
      {"/srv/games/dd/mydepot/k", false},  // not inside D's folder
      {"/opt/mydepot/k", false},           // outside every mapping
  };
  for (const Case& c : cases) EXPECT_EQ(IsInDownloadFolder(c.programDir, drives), c.refused) << c.programDir;

  // Here the drive is the whole file system: the parent of /mydepot/k is the download folder,
  // while the parent of /k is only the drive's root.
  platform::DriveMap root;
  ASSERT_TRUE(root.set('C', "/"));
  EXPECT_TRUE(IsInDownloadFolder("/mydepot/k", root));
  EXPECT_FALSE(IsInDownloadFolder("/k", root));
}

// Compares the complete text, line breaks included, so a change to kDownloadFolderName or to a
// sentence shows up here.
TEST(DownloadFolderGuard, RefusalTextNamesTheFolderAndEndsTheProgram) {
  EXPECT_EQ(DownloadFolderRefusal(),
            "[mydepot]是游戏下载目录，其中的kestrix不能直接运行。\r\n否则程序不能自动更新，游戏列表也可能丢失。"
            "\r\n请将kestrix文件夹复制到其他目录，然后运行新目录中的kestrix.exe。\r\n\r\n点击[确定]后程序退出。");
}

// One path goes through its possible states in turn: nothing, an empty directory, a full
// directory, then files with different contents.
TEST(ConfigFile, EmptyDirectoryGoesAFullOneStaysAndLogDebugIsOneOnly) {
  TestDir dir;
  const std::string ini = dir.file("config.ini");
  EXPECT_EQ(PrepareConfigFile(ini), ConfigFileState::Missing);

  fs::create_directory(ini);
  EXPECT_EQ(PrepareConfigFile(ini), ConfigFileState::Missing);
  EXPECT_FALSE(fs::exists(ini));

  fs::create_directory(ini);
  // One entry is enough to make rmdir fail, so the directory and its content must survive.
  writeFile(ini + "/keep", "x");
  EXPECT_EQ(PrepareConfigFile(ini), ConfigFileState::Present);
  EXPECT_EQ(readFile(ini + "/keep"), "x");
  // The path is still a directory here, so no value can be read and the default 0 applies.
  EXPECT_FALSE(LogDebugWanted(ini));
  fs::remove_all(ini);

  // Section and key match in any letter case, and "1x" reads as 1. The value 2, an empty value and
  // a key in another section do not count.
  const std::pair<const char*, bool> values[] = {{"[config]\nLogDebug=1\n", true}, {"[CONFIG]\nlogdebug = 1x\n", true},
                                                 {"[config]\nLogDebug=2\n", false}, {"[config]\nLogDebug=\n", false},
                                                 {"[other]\nLogDebug=1\n", false}};
  for (const auto& [text, wanted] : values) {
    writeFile(ini, text);
    EXPECT_EQ(PrepareConfigFile(ini), ConfigFileState::Present);
    EXPECT_EQ(LogDebugWanted(ini), wanted) << text;
  }
}

TEST(DailyLog, WritesDatedFileWithCrLfAndFlushesEveryInfoLine) {
  TestDir dir;
  // InstallDailyLog replaces the process-wide default logger, so the old one is kept and put back
  // at the end.
  const auto previous = spdlog::default_logger();
  // Neither level exists yet, so the install has to make both.
  const std::string folder = dir.file("log/deeper");
  ASSERT_EQ(InstallDailyLog(folder, "kestrix"), 0u);
  // Dropped by the logger's level; the debug call after SetDebugLogLevel must get through.
  kxlog()->debug("hidden at info");
  kxlog()->info("first line");
  SetDebugLogLevel();
  kxlog()->debug("shown at debug");

  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename().string());
  ASSERT_EQ(files.size(), 1u);
  // The expected name uses local time, as the daily sink does for its date.
  std::time_t now = std::time(nullptr);
  char expected[64];
  std::strftime(expected, sizeof expected, "kestrix_%Y-%m-%d.log", std::localtime(&now));
  EXPECT_EQ(files[0], expected);
  // Read before any explicit flush: info lines reach the file at once.
  const std::string text = readFile(folder + "/" + files[0]);
  EXPECT_EQ(text.find("hidden at info"), std::string::npos);
  EXPECT_NE(text.find("] [info] first line\r\n"), std::string::npos) << text;
  // Debug lies below the flush level, so that line may still be buffered until this call.
  kxlog()->flush();
  const std::string flushed = readFile(folder + "/" + files[0]);
  EXPECT_NE(flushed.find("] [debug] shown at debug\r\n"), std::string::npos) << flushed;
  EXPECT_EQ(flushed.find("[]"), std::string::npos);  // an empty name prints no name part

  TestDir blocked;
  // A regular file stands where the folder should be, so the install must fail, and it does so
  // before any logger is dropped.
  writeFile(blocked.file("log"), "a file where the folder should be");
  EXPECT_NE(InstallDailyLog(blocked.file("log"), "kestrix"), 0u);
  // Still the logger from the successful install above.
  EXPECT_EQ(spdlog::default_logger()->name(), "");
  spdlog::set_default_logger(previous);
}

// Works with two profiles: an empty one, as in the real start, and one holding a pointer, which is
// needed to reach the argument checks behind the profile test.
TEST(Firewall, RoutinesAnswerLikeAFirewallWithoutAManager) {
  FirewallProfile none;
  EXPECT_EQ(FirewallOpenProfile(none), kcore::FW_ERR_INIT_FAILED);
  // Both start as true, so reading false afterwards proves that the routine cleared them although
  // it returned an error.
  bool on = true, authorised = true;
  EXPECT_EQ(FirewallIsEnabled(none, on), kcore::FW_ERR_NO_PROFILE);
  EXPECT_FALSE(on);
  EXPECT_EQ(FirewallIsAppAuthorized(none, "/opt/k/kestrix", authorised), kcore::FW_ERR_NO_PROFILE);
  EXPECT_FALSE(authorised);
  EXPECT_EQ(FirewallAuthorizeApp(none, "/opt/k/kestrix", "kestrix.exe"), kcore::FW_ERR_NO_PROFILE);

  // The address of a local int is enough: the routines compare the pointer with null but do not
  // follow it, and Release frees nothing.
  int held = 0;
  FirewallProfile some{&held, true};
  EXPECT_EQ(FirewallOpenProfile(some), kcore::FW_ERR_NO_PROFILE);
  // A null path and an empty one have separate codes; the null test has to come first because the
  // empty test reads the first character.
  EXPECT_EQ(FirewallIsAppAuthorized(some, nullptr, authorised), kcore::FW_ERR_INVALID_ARG);
  EXPECT_EQ(FirewallIsAppAuthorized(some, "", authorised), kcore::FW_ERR_SYS_ALLOC_STRING);
  EXPECT_EQ(FirewallAuthorizeApp(some, "/opt/k/kestrix", nullptr), kcore::FW_ERR_INVALID_ARG);
  some.Release();
  EXPECT_EQ(some.profile, nullptr);
  EXPECT_FALSE(some.com_initialised);
  // Only the engine's port faces the café's network; the command port is loopback-only.
  EXPECT_EQ(FirewallPortsNote().find("34567"), std::string::npos);
  EXPECT_NE(FirewallPortsNote().find("TCP 9927"), std::string::npos);
}

}  // namespace
