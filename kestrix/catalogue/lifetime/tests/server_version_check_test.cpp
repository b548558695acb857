// The diskless server's version read from its running process: sleep copies stand in for the
// server, with version files beside them.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kestrix/catalogue/lifetime/diskless_server_version.h"
#include "kestrix/common/doors/tests/doors_fixture.h"
#include "kestrix/common/tests/log_capture.h"

namespace {

using ServerVersionCheck = DoorsTest;

TEST_F(ServerVersionCheck, StoresTheRunningServersVersionOnlyWhenItIsOne) {
  kestrix::ServerVersionSeams seams;
  seams.find = finderInWorkFolder();
  struct Case {
    const char* program;  // nullptr: no server runs
    const char* versionFile;  // nullptr: none beside it
    const char* stored;
    bool greater;
    bool failed;
  } const cases[] = {
      {nullptr, nullptr, "2025.6.15.23946", false, true},
      {"a/trovserver64.exe", "2025.7.1.1\n", "2025.7.1.1", true, false},
      {"b/TROVSERVER64.EXE", "0.0.0.0\n", "2025.7.1.1", true, true},
      {"c/trovserver64", nullptr, "2025.7.1.1", true, true},
      {"d/TrovServer64.exe", "2025.10.1.1", "2025.10.1.1", true, false},
      {"e/trovserver64.exe", "2025.6.15.23946", "2025.6.15.23946", false, false},
      {"f/trovserver64.ex", "2025.7.1.1", "2025.6.15.23946", false, true},
  };
  int armed = 0;
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program ? c.program : "no server");
    pid_t pid = 0;
    if (c.program) {
      const std::filesystem::path p(c.program);
      pid = runSleepCopy(p.filename().string(), p.parent_path().string());
      if (c.versionFile) platform_test::writeFile(dir.file(std::string(c.program) + ".version"), c.versionFile);
    }
    LogCapture log;
    // The flag is true for the first row only, and the callback runs once over all seven calls.
    EXPECT_EQ(kestrix::CheckServerVersion(first, [&] { ++armed; }, seams), !c.failed);
    EXPECT_EQ(kestrix::DisklessServerVersion(), c.stored);
    EXPECT_EQ(kestrix::IsGreaterThan23946(), c.greater);
    // The capture is new for each row, so a line logged by an earlier row cannot satisfy these
    // checks.
    EXPECT_EQ(log.has("error Get version failed"), c.failed);
    EXPECT_TRUE(log.has(std::string("info IsGreaterThan23946 ") + (c.greater ? "true" : "false")));
    EXPECT_EQ(log.has(std::string("info The version is: ") + c.stored), first);
    first = false;
    if (pid) {
      // The copy is killed and reaped before the next row; otherwise row f, which must find no
      // server, could still meet an earlier row's process.
      platform::terminateProcess(pid, SIGKILL);
      platform::ProcessExit exit;
      platform::waitProcess(pid, platform::kInfinite, exit);
      started_.clear();
    }
  }
  EXPECT_EQ(armed, 1);
  // The version outlives this test, so the base value is put back for tests that start from it.
  kestrix::SetDisklessServerVersion(std::string(kestrix::kBaseDisklessServerVersion));
}

}  // namespace
