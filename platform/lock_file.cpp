/*
 * Turns an open descriptor into a held lock. acquire and tryAcquire both run through take, which
 * opens or creates the file, calls flock and hands the descriptor to out only once the lock is
 * won. From then on a non-negative fd_ means held, and reset unlocks by closing it.
 */
#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win_error.h"

namespace platform {

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void LockFile::reset() {
  if (fd_ >= 0) ::close(fd_);  // the only descriptor of the description: the flock goes with it
  fd_ = -1;
}

uint32_t LockFile::record(std::string_view text) {
  if (fd_ < 0) return kErrorInvalidHandle;
  if (::ftruncate(fd_, 0) != 0) return errno == EINVAL || errno == EBADF ? kErrorAccessDenied : errnoToWin32(errno);
  const ssize_t n = ::pwrite(fd_, text.data(), text.size(), 0);
  if (n < 0) return errnoToWin32(errno);
  return static_cast<size_t>(n) == text.size() ? kErrorSuccess : kErrorDiskFull;
}

uint32_t LockFile::acquire(const std::string& path, LockFile& out) { return take(path, out, true); }

uint32_t LockFile::tryAcquire(const std::string& path, LockFile& out) { return take(path, out, false); }

uint32_t LockFile::take(const std::string& path, LockFile& out, bool wait) {
  out.reset();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  // A lock file this user may not write can still be locked, since flock works on a read-only
  // descriptor; record then fails at ftruncate, which is reported as 5.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errnoToWin32ForPath(errno, path);
  while (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? kErrorSharingViolation : errnoToWin32(err);
  }
  out.fd_ = fd;
  return 0;
}

}  // namespace platform
