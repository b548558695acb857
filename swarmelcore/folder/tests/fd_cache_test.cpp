#include "swarmelcore/folder/fd_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/win_error.h"

namespace {

// Out of descriptors, the cache gives back all it keeps and the open is tried once more; any
// other failure is not retried and leaves the cache alone.
TEST(FdCache, OpenMakingRoomRetriesOnceAfterClosingTheCache) {
  fd_cache cache;
  ASSERT_TRUE(cache.keep(7, ::open("/dev/null", O_RDONLY | O_CLOEXEC)));
  int calls = 0;
  int fd = -1;
  EXPECT_EQ(cache.open_making_room(
                [&](int* out) {
                  *out = -1;
                  return ++calls == 1 ? platform::kErrorAccessDenied : 0u;
                },
                &fd),
            platform::kErrorAccessDenied);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(cache.size(), 1u);

  calls = 0;
  EXPECT_EQ(cache.open_making_room(
                [&](int* out) {
                  const bool first = ++calls == 1;
                  *out = first ? -1 : 42;
                  return first ? platform::kErrorTooManyOpenFiles : 0u;
                },
                &fd),
            0u);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(fd, 42);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.find(7), -1);
}

}  // namespace
