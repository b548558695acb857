/*
 * Reads a command's input file either whole, under a size cap, or piecewise through a descriptor
 * the stream closes in its destructor; both ways print failures as the path and a Windows-style
 * error text.
 */
#include "tools/kxtool/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/whole_file.h"
#include "platform/win_error.h"

namespace {
constexpr uint64_t kMaxInputBytes = 1ull << 30;
}

bool readInputFile(const std::string& path, std::string& out) {
  if (uint32_t err = platform::readWholeFile(path, kMaxInputBytes, out); err != 0) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), platform::winErrorText(err).c_str());
    return false;
  }
  return true;
}

InputStream::~InputStream() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputStream::fail(int err) {
  std::fprintf(stderr, "%s: %s\n", path_.c_str(),
               platform::winErrorText(platform::errnoToWin32ForPath(err, path_)).c_str());
  return false;
}

bool InputStream::open(const std::string& path) {
  // Kept before opening, since fail() names the path for open and for later reads.
  path_ = path;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd_ >= 0 || fail(errno);
}

ptrdiff_t InputStream::read(char* buffer, size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, capacity);
    if (n >= 0) return n;
    // A signal that interrupts the call before any byte arrives is no failure, so the read is
    // repeated.
    if (errno != EINTR) {
      fail(errno);
      return -1;
    }
  }
}
