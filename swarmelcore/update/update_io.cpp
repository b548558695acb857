/*
 * Sends transfers past one process-wide hook before the positioned read or write, so a test can
 * replace the outcome with an errno or a smaller length. An errno is turned into a Win32 code and
 * nothing is moved. A shrunk length just shortens a read, while a write takes it as a full disk.
 */
#include "swarmelcore/update/update_io.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "enginecommon/positioned_io.h"
#include "platform/win_error.h"

namespace swarmel {
namespace {

UpdateIoFault& fault_hook() {
  static UpdateIoFault hook;
  return hook;
}

}  // namespace

void set_update_io_fault_for_test(UpdateIoFault hook) { fault_hook() = std::move(hook); }

uint32_t update_fault(UpdateIoKind kind) {
  uint64_t len = 0;
  const auto& hook = fault_hook();
  const int err = hook ? hook(kind, 0, &len) : 0;
  return err != 0 ? platform::errnoToWin32(err) : 0;
}

int64_t update_read(UpdateIoKind kind, int fd, void* buf, uint64_t len, uint64_t off, uint32_t* error) {
  if (const auto& hook = fault_hook()) {
    if (int err = hook(kind, off, &len)) {
      *error = platform::errnoToWin32(err);
      return -1;
    }
  }
  uint64_t done = 0;
  if (const uint32_t rc = read_up_to(fd, buf, len, off, &done)) {
    *error = rc;
    return -1;
  }
  return static_cast<int64_t>(done);
}

uint32_t update_write(UpdateIoKind kind, int fd, const void* buf, uint64_t len, uint64_t off) {
  if (const auto& hook = fault_hook()) {
    const uint64_t wanted = len;
    if (int err = hook(kind, off, &len)) return platform::errnoToWin32(err);
    // Refused before a byte is written: a hook that cuts 32768 to 4096 leaves the file as it was.
    if (len < wanted) return platform::kErrorDiskFull;
  }
  return write_at(fd, buf, len, off);
}

}  // namespace swarmel
