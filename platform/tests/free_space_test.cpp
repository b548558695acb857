/*
 * Checks the two disk figures, the space a normal caller may use and the volume's whole free
 * space, first against statvfs and then through the test seams. A query looks at its own hook
 * first, then at the KX_FREE_BYTES variable, and only then at the file system. The query functions
 * return an error code and set the figure to 0 on failure; the plain ones return just the figure,
 * so 0 there can also mean an error.
 */
#include "platform/free_space.h"
#include "platform/win_error.h"

#include "test_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/statvfs.h>

namespace {

using namespace platform;

// The variable is cleared first, since it would replace the real figures.
TEST(FreeSpace, ReadsTheFileSystemAndReportsMissingPaths)
{
    ::unsetenv("KX_FREE_BYTES");
    platform_test::TestDir dir;
    struct statvfs st {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &st), 0);
    uint64_t out = 1;
    ASSERT_EQ(queryFreeBytes(dir.path(), out), 0u);
    // Other processes write meanwhile; the figure must be the caller's share, in bytes.
    const double expected = static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize);
    // Allows 1 percent plus 64 MB of drift between the two readings.
    EXPECT_NEAR(static_cast<double>(out), expected, expected * 0.01 + (64 << 20));
    // The volume's free bytes count the super-user's reserve too.
    ASSERT_EQ(queryTotalFreeBytes(dir.path(), out), 0u);
    const double total = static_cast<double>(st.f_bfree) * static_cast<double>(st.f_frsize);
    EXPECT_NEAR(static_cast<double>(out), total, total * 0.01 + (64 << 20));
    EXPECT_EQ(queryTotalFreeBytes(dir.file("none/deeper"), out), kErrorPathNotFound);
    // The previous query left a real figure in out, so 0 shows that the failure reset it.
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(queryFreeBytes(dir.file("none/deeper"), out), kErrorPathNotFound);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(freeBytes(dir.file("none")), 0u);
}

TEST(FreeSpace, SeamsTakePrecedence)
{
    ::setenv("KX_FREE_BYTES", "4294967296", 1);
    // The path does not exist, so the number can only come from the variable. It is 2 to the 32nd,
    // one more than 32 bits hold.
    EXPECT_EQ(freeBytes("/nonexistent"), 4294967296u);
    EXPECT_EQ(totalFreeBytes("/nonexistent"), 4294967296u);
    ::setenv("KX_FREE_BYTES", "12x", 1); // not a number: ignored
    EXPECT_EQ(freeBytes("/nonexistent"), 0u);
    EXPECT_EQ(totalFreeBytes("/nonexistent"), 0u);

    setFreeBytesHookForTest([](const std::string& path, uint64_t& out) {
        out = path == "/d" ? 287u << 20 : 0;
        return path == "/d" ? kErrorSuccess : kErrorNotReady;
    });
    uint64_t out = 0;
    EXPECT_EQ(queryFreeBytes("/d", out), 0u);
    EXPECT_EQ(out, 287u << 20);
    EXPECT_EQ(queryFreeBytes("/e", out), kErrorNotReady);
    // Each query has its own hook, so a test can tell the two figures apart.
    ::setenv("KX_FREE_BYTES", "7", 1);
    // Only the other query has a hook so far, so this one falls through to the variable.
    EXPECT_EQ(totalFreeBytes("/d"), 7u);
    setTotalFreeBytesHookForTest([](const std::string&, uint64_t& out) {
        out = 1ull << 40;
        return kErrorSuccess;
    });
    EXPECT_EQ(totalFreeBytes("/d"), 1ull << 40);
    // Still the hook's figure although the variable says 7, so a hook outranks the variable.
    EXPECT_EQ(freeBytes("/d"), 287u << 20);
    // The hooks outlast the test body, so both are emptied to keep them from reaching later tests.
    setTotalFreeBytesHookForTest({});
    setFreeBytesHookForTest({});
    ::unsetenv("KX_FREE_BYTES");
}

} // namespace
