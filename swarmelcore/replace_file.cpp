/*
 * Writes a temporary file and renames it over the target, carrying one ok flag through the steps.
 * The first failure skips the remaining writes, the flush and the rename, and its errno becomes
 * the result once the temporary is removed. The parent directory is flushed only after a
 * successful rename.
 */
#include "swarmelcore/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/win_error.h"

namespace swarmel {
namespace {

std::atomic<ReplaceFileFault> g_fault{nullptr};

// Loops because write may take fewer bytes than asked; 2.5 GiB needs at least three calls.
bool write_all(int fd, const uint8_t* p, uint64_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n > (1u << 30) ? (1u << 30) : n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write of 0 sets no errno, yet the caller reports errno.
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<uint64_t>(w);
  }
  return true;
}

// "a" gives ".", "/a" gives "/", "/x/a" gives "/x".
std::string parent_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void set_replace_file_fault(ReplaceFileFault fault) { g_fault.store(fault); }

uint32_t replace_file(const std::string& path, std::span<const std::span<const uint8_t>> parts,
                      uint64_t zero_tail) {
  if (auto fault = g_fault.load()) {
    if (int err = fault(path)) return platform::errnoToWin32(err);
  }
  std::string tmp = path + ".~XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return platform::errnoToWin32(errno);
  // mkostemp creates the file readable by its owner only.
  bool ok = ::fchmod(fd, 0644) == 0;
  for (auto part : parts) ok = ok && write_all(fd, part.data(), part.size());
  if (ok && zero_tail > 0) {
    std::vector<uint8_t> zeros(zero_tail);
    ok = write_all(fd, zeros.data(), zeros.size());
  }
  ok = ok && ::fsync(fd) == 0;
  // Taken before close, which may overwrite errno.
  int err = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return platform::errnoToWin32(err);
  }
  // Make the rename itself durable.
  int dir = ::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return 0;
}

}  // namespace swarmel
