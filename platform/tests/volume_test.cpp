/*
 * Compares queryVolume with the live system, taking statvfs on a fresh folder and the /proc mount
 * as references, and describeVolume with fixed records. The last test puts a hook in place of the
 * real lookup and clears it as soon as it has its answer.
 */
#include "platform/volume.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdlib>

#include "platform/win_error.h"
#include "test_dir.h"

namespace {

using namespace platform;

TEST(Volume, NamesTheMountThatHoldsThePathAndIgnoresTheFreeSpaceSeam) {
  ::setenv("KX_FREE_BYTES", "4294967296", 1);
  platform_test::TestDir dir;
  VolumeFacts v;
  ASSERT_EQ(queryVolume(dir.path(), v), 0u);
  ::unsetenv("KX_FREE_BYTES");
  EXPECT_FALSE(v.mountPoint.empty());
  // rfind with position 0 can match only at the start, so this checks that the mount point is a
  // prefix of the path.
  EXPECT_EQ(dir.path().rfind(v.mountPoint == "/" ? "/" : v.mountPoint, 0), 0u) << v.mountPoint;
  EXPECT_FALSE(v.type.empty());
  struct statvfs st {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &st), 0);
  const double expected = static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize);
  // Others may write to the volume between the two readings, hence the slack of 1% plus 64 MiB.
  EXPECT_NEAR(static_cast<double>(v.availableBytes), expected, expected * 0.01 + (64 << 20));

  // /proc is a mount of its own, deeper than "/".
  ASSERT_EQ(queryVolume("/proc/self", v), 0u);
  EXPECT_EQ(v.mountPoint, "/proc");
  EXPECT_EQ(v.type, "proc");

  EXPECT_EQ(queryVolume(dir.file("none/deeper"), v), kErrorPathNotFound);
  // v still held "/proc" from the query before, so a failed query has to clear it.
  EXPECT_TRUE(v.mountPoint.empty());
}

TEST(Volume, DescriptionLeavesOutWhatIsUnknown) {
  const struct {
    VolumeFacts v;
    const char* text;
  } cases[] = {
      {{"/srv/d", "tmpfs", "tmpfs", 4096}, "/srv/d (tmpfs, tmpfs), 4096 bytes free"},
      {{"/", "/dev/sda1", "", 0}, "/ (/dev/sda1), 0 bytes free"},
      {{"", "", "", 7}, "?, 7 bytes free"},
  };
  for (const auto& c : cases) EXPECT_EQ(describeVolume(c.v), c.text);
}

TEST(Volume, HookAnswersInstead) {
  setVolumeHookForTest([](const std::string& path, VolumeFacts& out) {
    out.mountPoint = path;
    out.availableBytes = 12;
    return 0u;
  });
  VolumeFacts v;
  EXPECT_EQ(queryVolume("/x", v), 0u);
  setVolumeHookForTest(nullptr);
  EXPECT_EQ(v.mountPoint, "/x");
  EXPECT_EQ(v.availableBytes, 12u);
}

}  // namespace
