#include "enginecommon/positioned_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/win_error.h"

namespace {

// An unnamed file: writes land at their offsets, a read past the end is short (read_up_to) or
// fails with 38 (read_at), and a descriptor the calls cannot use gives its Win32 code.
TEST(PositionedIo, WholeLengthsAtOffsetsAndTheEndOfFile) {
  const int fd = ::open("/tmp", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write_at(fd, "world", 5, 6), 0u);
  ASSERT_EQ(write_at(fd, "hello ", 6, 0), 0u);

  char buf[16] = {};
  EXPECT_EQ(read_at(fd, buf, 11, 0), 0u);
  EXPECT_EQ(std::string(buf, 11), "hello world");

  uint64_t done = 99;
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(read_up_to(fd, buf, sizeof buf, 6, &done), 0u);
  EXPECT_EQ(done, 5u);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(read_up_to(fd, buf, 4, 20, &done), 0u);
  EXPECT_EQ(done, 0u);

  EXPECT_EQ(read_at(fd, buf, 12, 0), platform::kErrorHandleEof);
  ::close(fd);
  EXPECT_EQ(write_at(fd, "x", 1, 0), platform::kErrorInvalidHandle);
  EXPECT_EQ(read_at(fd, buf, 1, 0), platform::kErrorInvalidHandle);
}

}  // namespace
