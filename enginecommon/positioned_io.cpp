/*
 * Loops over pwrite and pread until the asked length is done, since one call may move only part of
 * it. read_at builds on read_up_to and turns a short count into an error.
 */
#include "enginecommon/positioned_io.h"

#include <unistd.h>

#include <cerrno>

#include "platform/win_error.h"

uint32_t write_at(int fd, const void* data, uint64_t length, uint64_t offset) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (uint64_t done = 0; done < length;) {
    const ssize_t n = ::pwrite(fd, p + done, length - done, static_cast<off_t>(offset + done));
    // An interrupted call moved nothing, so done is unchanged and the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 ? platform::kErrorDiskFull : platform::errnoToWin32(errno);
    done += static_cast<uint64_t>(n);
  }
  return 0;
}

uint32_t read_up_to(int fd, void* data, uint64_t length, uint64_t offset, uint64_t* done) {
  auto* p = static_cast<uint8_t*>(data);
  for (*done = 0; *done < length;) {
    const ssize_t n = ::pread(fd, p + *done, length - *done, static_cast<off_t>(offset + *done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return platform::errnoToWin32(errno);
    // The end of the file is no error here; the caller sees it as *done below length.
    if (n == 0) break;
    *done += static_cast<uint64_t>(n);
  }
  return 0;
}

uint32_t read_at(int fd, void* data, uint64_t length, uint64_t offset) {
  uint64_t done = 0;
  if (uint32_t rc = read_up_to(fd, data, length, offset, &done)) return rc;
  return done < length ? platform::kErrorHandleEof : 0;
}
