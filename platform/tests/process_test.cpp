/*
 * Starts real programs and checks what reaches them, how their end is reported and how they are
 * found by name. waitProcess also reaps the child, after which its pid is no longer accepted; a
 * detached program is reaped without that call. Output is collected in a file, which is complete
 * only once the wait has returned.
 */
#include "platform/process.h"
#include "platform/win_error.h"

#include "test_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

using namespace platform;
using platform_test::readFile;
using platform_test::TestDir;
namespace fs = std::filesystem;

bool contains(const std::vector<pid_t>& pids, pid_t pid)
{
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

TEST(Process, ArgumentsReachTheProgramVerbatim)
{
    TestDir dir;
    const std::string out = dir.file("out.txt");
    SpawnOptions options;
    options.outputFile = out;
    options.workingDir = dir.path();
    pid_t pid = -1;
    // A shell would expand, split or unquote these arguments, so their unchanged return shows that
    // none is involved. printf repeats its format for the five arguments, ending each with a bar.
    ASSERT_EQ(spawnProcess({"printf", "%s|", "a b", "$(id)", ";ls", "*", "'q'"}, options, pid), 0u);
    ProcessExit exit;
    ASSERT_EQ(waitProcess(pid, 10000, exit), 0u);
    EXPECT_FALSE(exit.signalled);
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(readFile(out), "a b|$(id)|;ls|*|'q'|");

    ASSERT_EQ(spawnProcess({"/bin/pwd"}, options, pid), 0u);
    ASSERT_EQ(waitProcess(pid, 10000, exit), 0u);
    // The second program's output is appended to the same file, which is not truncated in between.
    EXPECT_EQ(readFile(out), "a b|$(id)|;ls|*|'q'|" + dir.path() + "\n");

    options.environment = {"KX_PROBE=42"};
    ASSERT_EQ(spawnProcess({"/usr/bin/env"}, options, pid), 0u);
    ASSERT_EQ(waitProcess(pid, 10000, exit), 0u);
    EXPECT_TRUE(readFile(out).ends_with("\nKX_PROBE=42\n"));
}

TEST(Process, ReportsStartFailuresAndExitCodes)
{
    TestDir dir;
    // Starts with a value other than -1, so the check below proves that a failed start overwrites
    // it.
    pid_t pid = 1234;
    EXPECT_EQ(spawnProcess({}, {}, pid), kErrorInvalidParameter);
    EXPECT_EQ(spawnProcess({dir.file("missing")}, {}, pid), kErrorFileNotFound);
    EXPECT_EQ(pid, -1);
    EXPECT_EQ(spawnProcess({"kx-no-such-program"}, {}, pid), kErrorFileNotFound);
    platform_test::writeFile(dir.file("plain.txt"), "data");
    EXPECT_EQ(spawnProcess({dir.file("plain.txt")}, {}, pid), kErrorAccessDenied);
    SpawnOptions options;
    options.workingDir = dir.file("nofolder");
    EXPECT_EQ(spawnProcess({"/bin/true"}, options, pid), kErrorDirectory);

    ProcessExit exit;
    ASSERT_EQ(spawnProcess({"/bin/sh", "-c", "exit 7"}, {}, pid), 0u);
    ASSERT_EQ(waitProcess(pid, kInfinite, exit), 0u);
    EXPECT_EQ(exit.code, 7);
    EXPECT_EQ(waitProcess(pid, 0, exit), kErrorInvalidParameter); // already reaped
}

TEST(Process, WaitTimesOutThenKillEndsIt)
{
    pid_t pid = -1;
    ASSERT_EQ(spawnProcess({"sleep", "30"}, {}, pid), 0u);
    ProcessExit exit;
    const auto start = std::chrono::steady_clock::now();
    // A timeout leaves the child running and still waitable, which the kill and the second wait
    // rely on.
    EXPECT_EQ(waitProcess(pid, 100, exit), kWaitTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    ASSERT_EQ(terminateProcess(pid, SIGKILL), 0u);
    ASSERT_EQ(waitProcess(pid, 10000, exit), 0u);
    EXPECT_TRUE(exit.signalled);
    EXPECT_EQ(exit.code, SIGKILL);

    // kill takes 0 and -1 as whole sets of processes, and 1 is init. Signal 0 only probes, so
    // nothing is harmed even if the guard fails.
    for (pid_t bad : {0, -1, 1})
        EXPECT_EQ(terminateProcess(bad, 0), kErrorInvalidParameter);
    EXPECT_EQ(terminateProcessGroup(0, 0), kErrorInvalidParameter);
}

TEST(Process, FindsProgramsByFoldedName)
{
    TestDir dir;
    // A name longer than the 15 characters the kernel keeps in comm.
    const std::string program = dir.file("KxSleepProbeWithLongName");
    fs::copy_file("/bin/sleep", program);
    pid_t pid = -1;
    ASSERT_EQ(spawnProcess({program, "30"}, {}, pid), 0u);
    // The program file is replaced while it runs, as an update does.
    fs::remove(program);
    // Case is ignored and an .EXE ending is dropped, but the rest must match in full: the
    // 16-character beginning tried below finds nothing, and neither does the name of the copied
    // original.
    for (const char* name : {"kxsleepprobewithlongname", "KXSLEEPPROBEWITHLONGNAME.EXE", "KxSleepProbeWithLongName"})
        EXPECT_TRUE(contains(findProcessesByName(name), pid)) << name;
    EXPECT_FALSE(contains(findProcessesByName("KxSleepProbeWith"), pid));
    EXPECT_FALSE(contains(findProcessesByName("sleep"), pid));

    ASSERT_EQ(terminateProcess(pid, SIGKILL), 0u);
    ProcessExit exit;
    ASSERT_EQ(waitProcess(pid, 10000, exit), 0u);
    EXPECT_FALSE(contains(findProcessesByName("kxsleepprobewithlongname"), pid));
}

TEST(Process, DetachedProgramRunsInItsOwnGroupAndIsReaped)
{
    pid_t pid = -1;
    SpawnOptions options;
    options.detach = true;
    ASSERT_EQ(spawnProcess({"sleep", "30"}, options, pid), 0u);
    // As leader of its own session and group, the program can be addressed by
    // terminateProcessGroup with its pid.
    EXPECT_EQ(::getsid(pid), pid);
    EXPECT_EQ(::getpgid(pid), pid);
    ASSERT_EQ(terminateProcessGroup(pid, SIGTERM), 0u);
    // Once reaped, the pid no longer exists (a zombie would still answer signal 0).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(::kill(pid, 0), 0);
}

} // namespace
