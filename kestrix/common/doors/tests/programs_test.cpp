// The outside programs around kestrix: ending tarnelupdate, starting autoupdate, and the
// "no game is updating" event others wait on.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kestrix/common/doors/auto_update_launch.h"
#include "kestrix/common/doors/door_paths.h"
#include "kestrix/common/doors/no_game_updating_event.h"
#include "kestrix/common/doors/tests/doors_fixture.h"
#include "kestrix/common/doors/updater_processes.h"
#include "kestrix/common/tests/log_capture.h"
#include "platform/named_event.h"
#include "platform/win_error.h"

namespace kestrix {
namespace {

using Programs = DoorsTest;
namespace fs = std::filesystem;

// Runs five renamed copies of sleep, of which three must end: one survives by its name, the other
// by its owner.
TEST_F(Programs, TarnelupdateCopiesOfThisUserEndAndOthersRunOn) {
  const pid_t plain = runSleepCopy("tarnelupdate");
  const pid_t withExe = runSleepCopy("tarnelupdate.exe");
  const pid_t upper = runSleepCopy("TarnelUpdate.EXE", "upper");
  const pid_t similar = runSleepCopy("tarnelupdate2");
  // It needs a sub-folder because its file name equals that of the first copy. Only the ownerOf
  // seam below makes it look like another user's.
  const pid_t foreign = runSleepCopy("tarnelupdate", "foreign");

  LogCapture log;
  UpdaterProcessSeams seams;
  seams.find = finderInWorkFolder();
  // The real owner is looked up first and then shifted by 1000 for one pid, so the other copies
  // still go through the platform's own lookup.
  seams.ownerOf = [&](pid_t pid, uid_t& uid) {
    const uint32_t rc = platform::processOwner(pid, uid);
    if (pid == foreign) uid += 1000;  // plays another user's process
    return rc;
  };
  EXPECT_EQ(EndUpdaterProcesses(seams), 3u);
  for (pid_t pid : {plain, withExe, upper}) {
    platform::ProcessExit exit;
    // The copies are children of this test, so waiting reaps them and also makes sure that the
    // signal has taken effect before its result is read.
    ASSERT_EQ(platform::waitProcess(pid, platform::kInfinite, exit), 0u);
    EXPECT_TRUE(exit.signalled);
    EXPECT_TRUE(log.has("info tarnelupdate " + std::to_string(pid) + " (" +
                        (pid == plain ? dir.file("tarnelupdate")
                         : pid == withExe ? dir.file("tarnelupdate.exe")
                                          : dir.file("upper/TarnelUpdate.EXE")) +
                        ") ended"))
        << log.text();
  }
  // Checked after the three others have been reaped, so the signalling is over by then.
  EXPECT_TRUE(alive(similar));
  EXPECT_TRUE(alive(foreign));
  EXPECT_NE(log.text().find("tarnelupdate " + std::to_string(foreign) + " (" + dir.file("foreign/tarnelupdate") +
                            ") of user"),
            std::string::npos);

  // A process that cannot be signalled is logged and not counted.
  seams.ownerOf = nullptr;
  // With ownerOf back at its default, the foreign copy counts as this user's and reaches kill,
  // which now fails. It is the only match still running, so the result is 0.
  seams.kill = [](pid_t, int) { return platform::kErrorAccessDenied; };
  EXPECT_EQ(EndUpdaterProcesses(seams), 0u);
  EXPECT_TRUE(alive(foreign));
  EXPECT_NE(log.text().find("warning tarnelupdate " + std::to_string(foreign)), std::string::npos);
}

// Builds a program folder with a stub updater, a shell script that logs its call and then turns
// into a copy of sleep.
class AutoUpdate : public DoorsTest {
 protected:
  void SetUp() override {
    DoorsTest::SetUp();
    program = dir.file("prog");
    fs::create_directories(program + "/run");
    // Processes are looked up by program file. While the script runs, that file is the shell; only
    // after exec is it this copy, inside the work folder and with the expected name.
    fs::copy_file("/bin/sleep", program + "/run/autoupdate");
    calls = dir.file("calls.log");
    // The stub notes where and how it was started, then stays up as a process named autoupdate.
    platform_test::writeFile(program + "/autoupdate",
                             "#!/bin/sh\necho \"$PWD:$*\" >> '" + calls + "'\nexec \"" + program + "/run/autoupdate\" 600\n");
    // The script must be executable, and write access for group or others would have it refused.
    fs::permissions(program + "/autoupdate", fs::perms::owner_all);
    options.programDir = program;
    options.version = "2025.3.4.5";
    const auto find = finderInWorkFolder();
    options.isRunning = [find] { return !find("autoupdate.exe").empty(); };
  }
  void TearDown() override {
    // Programs started by LaunchAutoUpdate are not in started_, so the base TearDown would leave
    // them running. They are ended before it deletes the folders.
    for (pid_t pid : finderInWorkFolder()("autoupdate.exe")) platform::terminateProcess(pid, SIGKILL);
    DoorsTest::TearDown();
  }
  std::string program, calls;
  AutoUpdateOptions options;
};

TEST_F(AutoUpdate, StartsInTheProgramFolderWithNameAndVersionAndNotTwice) {
  LogCapture log;
  EXPECT_EQ(LaunchAutoUpdate(options), AutoUpdateLaunch::Started);
  // The launch can return before the script has reached its exec. Without this wait the second
  // launch might not see it and start another.
  ASSERT_TRUE(eventually([&] { return options.isRunning(); }));
  EXPECT_EQ(platform_test::readFile(calls), program + ":kestrix.exe 2025.3.4.5\n");
  EXPECT_EQ(LaunchAutoUpdate(options), AutoUpdateLaunch::AlreadyRunning);

  for (pid_t pid : finderInWorkFolder()("autoupdate.exe")) platform::terminateProcess(pid, SIGKILL);
  // The killed process must be gone from the look-up first, or the next launch would report
  // AlreadyRunning.
  ASSERT_TRUE(eventually([&] { return !options.isRunning(); }));
  options.version = "";  // no version file beside the program: the argument is left out
  EXPECT_EQ(LaunchAutoUpdate(options), AutoUpdateLaunch::Started);
  ASSERT_TRUE(eventually([&] { return options.isRunning(); }));  // it writes before it becomes autoupdate
  // The stub appends to its log, so the first start's line is still there and the new line ends
  // right after the name.
  EXPECT_EQ(platform_test::readFile(calls), program + ":kestrix.exe 2025.3.4.5\n" + program + ":kestrix.exe\n");
  const auto running = finderInWorkFolder()("autoupdate.exe");
  ASSERT_EQ(running.size(), 1u);
  // The script's exec keeps the pid, so the pid logged at the start is the one found running now.
  EXPECT_TRUE(log.has("info autoupdate " + program + "/autoupdate started, pid " + std::to_string(running[0])));
}

// The cases run in order on the same files and build on each other: the link case moves the script
// to "real", and the folder case then replaces the link.
TEST_F(AutoUpdate, UpdaterOthersMayChangeIsNotRun) {
  const std::string updater = program + "/autoupdate";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    AutoUpdateLaunch result;
    const char* logged;
  } const cases[] = {
      {"group-writable", [&] { ::chmod(updater.c_str(), 0775); }, AutoUpdateLaunch::Refused, "others may write it"},
      {"world-writable", [&] { ::chmod(updater.c_str(), 0757); }, AutoUpdateLaunch::Refused, "others may write it"},
      {"a link to it",
       [&] {
         fs::rename(updater, program + "/real");
         fs::create_symlink(program + "/real", updater);
       },
       AutoUpdateLaunch::Refused, "it is a link"},
      {"a folder of that name",
       [&] {
         fs::remove(updater);
         fs::create_directory(updater);
       },
       AutoUpdateLaunch::Missing, "autoupdate not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    c.arrange();
    EXPECT_EQ(LaunchAutoUpdate(options), c.result);
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
  }
  // The stub writes this file as its first act, so its absence shows that none of the four cases
  // ran it.
  EXPECT_FALSE(fs::exists(calls));

  // The Windows name beside the program serves as well.
  fs::copy_file(program + "/real", program + "/autoupdate.exe");
  // The script last got mode 0757, and a copy keeping that would be refused. The folder named
  // autoupdate is still there, so the launch has to pass over it.
  fs::permissions(program + "/autoupdate.exe", fs::perms::owner_all);
  EXPECT_EQ(LaunchAutoUpdate(options), AutoUpdateLaunch::Started);
  ASSERT_TRUE(eventually([&] { return fs::exists(calls); }));
}

// Follows one event from creation to removal through a second handle, the way a waiting program
// would see it.
TEST_F(Programs, NoGameUpdatingEventFollowsTheRunningCount) {
  platform::NamedEvent view;
  {
    // An ended instance left the event set: the new one starts unset.
    platform::NamedEvent stale;
    ASSERT_EQ(platform::NamedEvent::create(kNoGameUpdatingEventName, true, stale), 0u);
  }
  NoGameUpdatingEvent event;
  ASSERT_EQ(event.Create(), 0u);
  ASSERT_EQ(platform::NamedEvent::open(kNoGameUpdatingEventName, view), 0u);
  EXPECT_EQ(view.state(), platform::NamedEvent::State::Reset);
  // A zero timeout only polls: an event that is not set reports a timeout at once.
  EXPECT_EQ(view.wait(0), platform::kWaitTimeout);

  std::string path;
  ASSERT_EQ(platform::NamedEvent::pathOf(kNoGameUpdatingEventName, path), 0u);
  EXPECT_EQ(fs::path(path).filename(), "event.no%20game%20is%20updating");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);  // group and others can neither write nor read it

  // The steps set the event, reset it, keep it reset as the count falls from 2 to 1, and set it
  // again only at 0.
  for (uint64_t running : {0, 2, 1, 0}) {
    event.Update(running);
    EXPECT_EQ(view.state(), running ? platform::NamedEvent::State::Reset : platform::NamedEvent::State::Set);
  }
  event.Remove();
  // The view stays open across the removal, so a waiter can tell a deleted event from one that is
  // merely reset.
  EXPECT_EQ(view.state(), platform::NamedEvent::State::Absent);
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace kestrix
