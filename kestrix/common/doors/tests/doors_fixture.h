// Test fixture of the doors: a private runtime folder (short, so socket paths fit) exported as
// XDG_RUNTIME_DIR for the test, a work folder, and helpers to run and find sleep copies under
// chosen program names. Process look-ups are narrowed to the test's own folder, so programs of
// the same name that other tests run at the same time never count.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/tests/test_dir.h"

class DoorsTest : public testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/kxdoor-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    runtime_ = templ;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      platform::terminateProcess(pid, SIGKILL);
      platform::ProcessExit exit;
      platform::waitProcess(pid, platform::kInfinite, exit);
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(runtime_, ignored);
  }

  // A copy of sleep named `name` in the work folder (sub-folder `sub` when given), running.
  pid_t runSleepCopy(const std::string& name, const std::string& sub = "") {
    const std::string folder = sub.empty() ? dir.path() : dir.file(sub);
    std::filesystem::create_directories(folder);
    const std::string program = folder + "/" + name;
    if (!std::filesystem::exists(program)) std::filesystem::copy_file("/bin/sleep", program);
    pid_t pid = 0;
    EXPECT_EQ(platform::spawnProcess({program, "600"}, {}, pid), 0u) << program;
    started_.push_back(pid);
    return pid;
  }

  // findProcessesByName narrowed to programs inside the work folder.
  std::function<std::vector<pid_t>(std::string_view)> finderInWorkFolder() const {
    const std::string root = dir.path() + "/";
    return [root](std::string_view name) {
      std::vector<pid_t> mine;
      for (pid_t pid : platform::findProcessesByName(name)) {
        std::string path;
        if (platform::processImagePath(pid, path) == 0 && path.rfind(root, 0) == 0) mine.push_back(pid);
      }
      return mine;
    };
  }

  static bool alive(pid_t pid) {
    // A killed child stays a zombie until reaped; its state letter is 'Z'.
    const std::string stat = platform_test::readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  }

  // Waits (bounded generously; the condition normally holds within milliseconds).
  static bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::string runtime_;
  platform_test::TestDir dir;
  std::vector<pid_t> started_;
};
