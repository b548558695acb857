/*
 * Appends event lines to a file opened once, where a descriptor of -1 means that logging is off
 * and append returns at once.
 */
#include "testing/fake-folder-manager/call_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace fakefm {

CallLog::~CallLog() {
  if (fd_ >= 0) ::close(fd_);
}

int CallLog::open(const std::string& path) {
  if (path.empty()) return 0;
  // With O_NOFOLLOW, a path that ends in a symbolic link fails with ELOOP.
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  return fd_ < 0 ? errno : 0;
}

void CallLog::append(uint32_t connection, std::string_view event) {
  if (fd_ < 0) return;
  std::string line = std::to_string(::getpid()) + " " + std::to_string(connection) + " ";
  line.append(event);
  line += '\n';
  [[maybe_unused]] ssize_t n = ::write(fd_, line.data(), line.size());
}

}  // namespace fakefm
