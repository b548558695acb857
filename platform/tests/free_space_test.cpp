#include "platform/free_space.h"
#include "platform/win_error.h"

#include "test_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/statvfs.h>

namespace {

using namespace platform;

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
    EXPECT_NEAR(static_cast<double>(out), expected, expected * 0.01 + (64 << 20));
    EXPECT_EQ(queryFreeBytes(dir.file("none/deeper"), out), kErrorPathNotFound);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(freeBytes(dir.file("none")), 0u);
}

TEST(FreeSpace, SeamsTakePrecedence)
{
    ::setenv("KX_FREE_BYTES", "4294967296", 1);
    EXPECT_EQ(freeBytes("/nonexistent"), 4294967296u);
    ::setenv("KX_FREE_BYTES", "12x", 1); // not a number: ignored
    EXPECT_EQ(freeBytes("/nonexistent"), 0u);

    setFreeBytesHookForTest([](const std::string& path, uint64_t& out) {
        out = path == "/d" ? 287u << 20 : 0;
        return path == "/d" ? kErrorSuccess : kErrorNotReady;
    });
    uint64_t out = 0;
    EXPECT_EQ(queryFreeBytes("/d", out), 0u);
    EXPECT_EQ(out, 287u << 20);
    EXPECT_EQ(queryFreeBytes("/e", out), kErrorNotReady);
    setFreeBytesHookForTest({});
    ::unsetenv("KX_FREE_BYTES");
}

} // namespace
