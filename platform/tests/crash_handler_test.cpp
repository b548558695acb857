/*
 * Checks crash reports by really crashing: each case forks a child that installs the handler and
 * then dies, while the parent waits and reads what was left in the dump folder. The parent checks
 * two things, that the child still died from its original signal and that exactly one report with
 * the right name and contents exists. The times taken before the fork and after the wait bound the
 * time stamp in the report's name.
 */
#include "platform/crash_handler.h"

#include "test_dir.h"
#include "platform/win_error.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace platform;
namespace fs = std::filesystem;

// Volatile, so the compiler must assume the recursion may stop and cannot treat it as endless.
volatile bool g_keepGoing = true;
// Read at run time, so the compiler cannot see a constant bad address and drop the write. The
// value must match the "Address:" line the test expects.
volatile uintptr_t g_badAddress = 0x10;

// Uses up the stack at 1 KB or more a call, so 8 MB lasts roughly 8000 calls. Reading pad after
// the inner call stops the compiler from turning the recursion into a loop that needs no stack.
[[gnu::noinline]] int recurse(int depth)
{
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    return (g_keepGoing ? recurse(depth + 1) : 0) + pad[0];
}

// Formats a time as eight date digits, a hyphen and six time digits, in local time like the names
// it is compared with.
std::string localStamp(time_t t)
{
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

TEST(CrashHandler, CrashingChildLeavesAReport)
{
    const struct {
        const char* name;
        void (*crash)();
        int signal;
        const char* address; // expected "Address:" line, or null
    } cases[] = {
        {"null write", [] { *reinterpret_cast<volatile int*>(g_badAddress) = 1; }, SIGSEGV, "Address: 0x10\n"},
        {"abort", [] { std::abort(); }, SIGABRT, nullptr},
        {"stack overflow", [] { std::exit(recurse(0)); }, SIGSEGV, nullptr},
        {"raised FPE", [] { ::raise(SIGFPE); }, SIGFPE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform_test::TestDir dir;
        // The folder does not exist yet; listing it later would throw if the handler had not made
        // it.
        const std::string dumpDir = dir.file("Dump"); // created by the handler's installation
        const time_t before = ::time(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The codes 90 and 91 are normal exits, so a failed installation or a crash that did
            // not happen fails the WIFSIGNALED check, which prints the code.
            if (installCrashHandler(dumpDir, "kxcrashprobe") != 0)
                ::_exit(90);
            c.crash();
            ::_exit(91);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const time_t after = ::time(nullptr);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.signal);

        std::vector<fs::path> reports;
        for (const auto& entry : fs::directory_iterator(dumpDir))
            reports.push_back(entry.path());
        ASSERT_EQ(reports.size(), 1u);
        const std::string name = reports[0].filename().string();
        bool nameMatches = false;
        // The report may be stamped in any second between the two readings. With before = 100 and
        // after = 102, three names are tried.
        for (time_t t = before; t <= after; ++t)
            nameMatches |= name == "kxcrashprobe-" + localStamp(t) + ".txt";
        EXPECT_TRUE(nameMatches) << name;

        const std::string report = platform_test::readFile(reports[0].string());
        EXPECT_NE(report.find("Pid: " + std::to_string(child) + "\n"), std::string::npos) << report;
        const char* sigName = c.signal == SIGSEGV ? "SIGSEGV" : c.signal == SIGABRT ? "SIGABRT" : "SIGFPE";
        EXPECT_NE(report.find(std::string("Signal: ") + sigName + " (" + std::to_string(c.signal) + ")\n"),
                  std::string::npos)
            << report;
        if (c.address) {
            EXPECT_NE(report.find(c.address), std::string::npos) << report;
        }
        const auto trace = report.find("Backtrace:\n");
        ASSERT_NE(trace, std::string::npos);
        // The heading with its line end takes 11 characters, so at least 10 more must follow it.
        EXPECT_GT(report.size(), trace + 20) << "no backtrace lines:\n" << report;
    }
}

TEST(CrashHandler, ChosenNameWithShortYear)
{
    platform_test::TestDir dir;
    // Two missing levels, so the installation has to create the parent folder too.
    const std::string dumpDir = dir.file("appdata/dump");
    const time_t before = ::time(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (installCrashHandler(dumpDir, CrashReportName{"swarmelsrv", "swarmelsrv-26.4.25-crush-", true, ".dmp"}) != 0)
            ::_exit(90);
        *reinterpret_cast<volatile int*>(g_badAddress) = 1;
        ::_exit(91);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const time_t after = ::time(nullptr);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dumpDir))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    bool nameMatches = false;
    // substr(2) drops the century, turning the eight date digits into the six expected with this
    // naming choice.
    for (time_t t = before; t <= after; ++t)
        nameMatches |= names[0] == "swarmelsrv-26.4.25-crush-" + localStamp(t).substr(2) + ".dmp";
    EXPECT_TRUE(nameMatches) << names[0];
    // A slash in the name's prefix would point into another folder, so it is refused.
    EXPECT_EQ(installCrashHandler(dumpDir, CrashReportName{"a", "b/c", false, ".txt"}), kErrorInvalidParameter);
}

} // namespace
