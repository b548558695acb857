/*
 * Checks the free-space queries against a temporary folder mapped to D: real figures compared with
 * statvfs, the error codes for unmapped and missing folders, and the two ways to replace the
 * figures. The fixture clears the environment variable and the hook around each test, as both
 * would otherwise carry over.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/statvfs.h>

#include "kestrix/download/disk/disk_space.h"
#include "platform/free_space.h"
#include "platform/tests/test_dir.h"

namespace {

class DiskSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KX_FREE_BYTES");
    ASSERT_TRUE(map.set('D', dir.path()));
  }
  void TearDown() override {
    unsetenv("KX_FREE_BYTES");
    // The hook set in the last test captures the fixture, so it must not outlive it.
    platform::setTotalFreeBytesHookForTest(nullptr);
  }
  platform_test::TestDir dir;
  platform::DriveMap map;
};

TEST_F(DiskSpaceTest, ReadsTheMappedFolder) {
  struct statvfs st {};
  ASSERT_EQ(statvfs(dir.path().c_str(), &st), 0);
  uint64_t total = 0, avail = 0;
  EXPECT_EQ(QueryDiskTotalFreeBytes('d', map, total), 0u);  // letters fold
  EXPECT_EQ(QueryDiskAvailableBytes('D', map, avail), 0u);
  EXPECT_GE(total, avail);
  // Another process may write meanwhile; the figures only need to be this file system's.
  EXPECT_NEAR(double(total), double(st.f_bfree) * st.f_frsize, 1e9);
}

TEST_F(DiskSpaceTest, UnmappedOrMissingFolderGivesZero) {
  // Starts at 7 so that the 0 below shows the query cleared it.
  uint64_t out = 7;
  EXPECT_EQ(QueryDiskTotalFreeBytes('E', map, out), 3u);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(DiskAvailableBytes('$', map), 0u);
  setenv("KX_FREE_BYTES", "5", 1);  // the seam never makes an unmapped letter a disk
  EXPECT_EQ(DiskTotalFreeBytes('E', map), 0u);
  unsetenv("KX_FREE_BYTES");
  ASSERT_TRUE(map.set('F', dir.file("gone")));
  // F is mapped, so the lookup succeeds and the code 2 comes from the file system query, unlike 3
  // for the unmapped E.
  EXPECT_EQ(QueryDiskTotalFreeBytes('F', map, out), 2u);
  EXPECT_EQ(out, 0u);
}

TEST_F(DiskSpaceTest, Seams) {
  // This is 3 * 2^30, above the signed 32-bit maximum, so a figure squeezed into an int would
  // show.
  setenv("KX_FREE_BYTES", "3221225472", 1);
  EXPECT_EQ(DiskTotalFreeBytes('D', map), 3221225472u);
  EXPECT_EQ(DiskAvailableBytes('D', map), 3221225472u);
  unsetenv("KX_FREE_BYTES");
  platform::setTotalFreeBytesHookForTest([&](const std::string& folder, uint64_t& out) {
    EXPECT_EQ(folder, dir.path());
    out = 42;
    return 0u;
  });
  EXPECT_EQ(DiskTotalFreeBytes('D', map), 42u);
}

}  // namespace
