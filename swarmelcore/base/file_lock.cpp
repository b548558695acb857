/*
 * Tries a flock without waiting and reports a conflicting lock as a sharing violation, other
 * failures as converted errno.
 */
#include "swarmelcore/base/file_lock.h"

#include <sys/file.h>

#include <cerrno>

#include "platform/win_error.h"

namespace swarmel {

uint32_t lock_now(int fd, bool exclusive) {
  if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return 0;
  return errno == EWOULDBLOCK ? platform::kErrorSharingViolation : platform::errnoToWin32(errno);
}

}  // namespace swarmel
