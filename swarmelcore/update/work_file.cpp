#include "swarmelcore/update/work_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win_error.h"
#include "swarmelcore/update/update_io.h"

namespace swarmel {

uint32_t WorkFile::open(const std::string& path) {
  close();
  path_ = path;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) return platform::errnoToWin32ForPath(errno, path);
  struct stat st {};
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A failed lock or fstat, or a path that is not a regular file, is refused as access denied
    // unless another run holds the lock.
    const uint32_t rc = errno == EWOULDBLOCK ? platform::kErrorSharingViolation : platform::kErrorAccessDenied;
    ::close(fd_);
    fd_ = -1;
    return rc;
  }
  device_ = st.st_dev;
  start_ = end_ = static_cast<uint64_t>(st.st_size);
  (void)::unlink(path.c_str());  // deleted on close: the descriptor keeps the data
  return 0;
}

uint32_t WorkFile::append(const void* data, uint64_t len, uint64_t* at) {
  if (uint32_t rc = update_write(UpdateIoKind::kWorkWrite, fd_, data, len, end_)) return rc;
  *at = end_;
  end_ += len;
  return 0;
}

int64_t WorkFile::read(uint64_t off, void* buf, uint64_t len, uint32_t* error) const {
  return update_read(UpdateIoKind::kWorkRead, fd_, buf, len, off, error);
}

void WorkFile::close() {
  if (fd_ < 0) return;
  (void)::ftruncate(fd_, static_cast<off_t>(start_));
  ::close(fd_);
  fd_ = -1;
  (void)::unlink(path_.c_str());
}

}  // namespace swarmel
