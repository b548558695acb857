/*
 * Checks the updater lookup, the version text and the crash report with real processes and files
 * in a fresh data folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "kestrix/common/crash_dump.h"
#include "kestrix/common/file_version.h"
#include "kestrix/common/process_checks.h"
#include "kestrix/common/tests/data_dir_fixture.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

using ProgramChecks = DataDirTest;

TEST_F(ProgramChecks, FindsTheRunningUpdater) {
  const std::string updater = dir.file("autoupdate");
  // The lookup goes by program name, so a copy of sleep under the updater's name acts as an
  // updater that runs for up to 30 seconds.
  std::filesystem::copy_file("/bin/sleep", updater);
  pid_t pid = 0;
  ASSERT_EQ(platform::spawnProcess({updater, "30"}, {}, pid), 0u);
  // Other tests of this run may have an updater of their own up: ours must be among those found.
  const auto ours = [pid] {
    // The name "autoupdate.exe" must match the program file called "autoupdate".
    const auto found = platform::findProcessesByName("autoupdate.exe");
    return std::find(found.begin(), found.end(), pid) != found.end();
  };
  EXPECT_TRUE(ours());
  EXPECT_NE(IsAutoUpdateRunning(), 0u);
  platform::terminateProcess(pid, SIGKILL);
  platform::ProcessExit exit;
  // Waiting reaps the killed child; until then its process entry would remain and the next lookup
  // might still see it.
  platform::waitProcess(pid, platform::kInfinite, exit);
  EXPECT_FALSE(ours());
  // Not compared with 0, because another test's updater may be running.
  EXPECT_NE(IsAutoUpdateRunning(), static_cast<uint32_t>(pid));
}

TEST_F(ProgramChecks, FileVersionFromTheVersionFile) {
  struct Case {
    const char* content;  // nullptr: no version file
    const char* text;
  } const cases[] = {
      {"2025.6.15.23946\n", "2025.6.15.23946"},
      {"70000.1.2.3", ""},  // a part above 65535 cannot be a version word
      {"1.2.3.4\r\n", "1.2.3.4"},
      {"65535.0.0.0", "65535.0.0.0"},
      {"1.2.3", ""},
      {"1.2.3.4.5", ""},
      {"1.2.x.4", ""},
      {nullptr, ""},
  };
  const std::string program = dir.file("server");
  platform_test::writeFile(program, "");
  for (const auto& c : cases) {
    // Removes the previous case's file, so that the nullptr case really has none.
    std::filesystem::remove(program + ".version");
    if (c.content) platform_test::writeFile(program + ".version", c.content);
    EXPECT_EQ(GetFileVersionText(program), c.text) << (c.content ? c.content : "(none)");
  }
  platform_test::writeFile(program + ".version", "3.0.1.7");
  // Folder sub does not exist, so the path has to be simplified as text before the file is opened.
  EXPECT_EQ(GetFileVersionText(dir.path() + "/sub/../server"), "3.0.1.7");
  EXPECT_EQ(GetFileVersionText(dir.file("no-such-program")), "");
}

TEST_F(ProgramChecks, CrashWritesAReportIntoDump) {
  // Forked, so that the child writes into this test's data folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  // Exit code 3 marks a failed install, so it cannot pass for the expected death by SIGSEGV.
  EXPECT_EXIT(
      {
        if (InstallCrashDump() != 0) std::_Exit(3);
        std::raise(SIGSEGV);
      },
      testing::KilledBySignal(SIGSEGV), "");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.file("Dump"))) names.push_back(e.path().filename());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind(platform::programName() + "-", 0), 0u) << names[0];
}

}  // namespace
