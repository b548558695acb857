#include "platform/lock_file.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/tests/test_dir.h"
#include "platform/win_error.h"

namespace {

// A second holder is refused at once by tryAcquire and admitted as soon as the first lets go;
// acquire() waits for it instead.
TEST(LockFile, TryAcquireRefusesWhileHeldAndWaitingAcquireGetsItAfterRelease) {
  platform_test::TestDir dir;
  const std::string path = dir.path() + "/x.lock";
  platform::LockFile first;
  ASSERT_EQ(platform::LockFile::tryAcquire(path, first), 0u);
  ASSERT_TRUE(first.held());

  platform::LockFile second;
  EXPECT_EQ(platform::LockFile::tryAcquire(path, second), platform::kErrorSharingViolation);
  EXPECT_FALSE(second.held());

  std::thread waiter([&] { EXPECT_EQ(platform::LockFile::acquire(path, second), 0u); });
  first.reset();
  waiter.join();
  EXPECT_TRUE(second.held());
  platform::LockFile third;
  EXPECT_EQ(platform::LockFile::tryAcquire(path, third), platform::kErrorSharingViolation);
}

TEST(LockFile, TryAcquireInAMissingFolderReportsThePath) {
  platform_test::TestDir dir;
  platform::LockFile lock;
  EXPECT_EQ(platform::LockFile::tryAcquire(dir.path() + "/none/x.lock", lock), platform::kErrorPathNotFound);
}

}  // namespace
