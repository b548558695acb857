/*
 * Stores each event as a small file in the runtime folder, found through a path that pathOf builds
 * from the name. create and open both end in openFile, which vets the file before an object keeps
 * its descriptor; set and reset then overwrite byte 0, state reads it back, and wait hands the
 * descriptor to kx_event_wait_fd. Removal is only an unlink, so descriptors already open stay
 * valid.
 */
#include "platform/named_event.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/kx_named_event.h"
#include "platform/paths.h"
#include "platform/win_error.h"

namespace platform {

namespace {

constexpr std::size_t kMaxFileName = 255;

bool plainByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// The percent sign is escaped too, so a name that already contains "%5C" becomes "%255C" and
// cannot collide with an escaped backslash. The limit counts prefix and escapes: 249 plain bytes
// just fit, but only 83 escaped ones.
uint32_t fileName(std::string_view name, std::string& out) {
  if (name.empty()) return kErrorInvalidName;
  static const char kHex[] = "0123456789ABCDEF";
  out = "event.";
  for (unsigned char c : name) {
    if (plainByte(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out.size() > kMaxFileName ? kErrorFilenameExceedRange : kErrorSuccess;
}

// Opens an existing event file and checks that it is one of ours.
uint32_t openFile(const std::string& path, int& fd) {
  fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? kErrorAccessDenied : errnoToWin32(errno);
  // Checked on the descriptor rather than the path, so the file that was vetted is the one that
  // gets used.
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    fd = -1;
    return kErrorAccessDenied;
  }
  return kErrorSuccess;
}

}  // namespace

NamedEvent::~NamedEvent() { close(); }

NamedEvent::NamedEvent(NamedEvent&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

NamedEvent& NamedEvent::operator=(NamedEvent&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void NamedEvent::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

uint32_t NamedEvent::pathOf(std::string_view name, std::string& path) {
  std::string file;
  if (uint32_t rc = fileName(name, file)) return rc;
  std::string dir;
  if (uint32_t rc = runtimeDir(dir)) return rc;
  path = joinPath(dir, file);
  return kErrorSuccess;
}

uint32_t NamedEvent::open(std::string_view name, NamedEvent& out) {
  out.close();
  std::string path;
  if (uint32_t rc = pathOf(name, path)) return rc;
  return openFile(path, out.fd_);
}

uint32_t NamedEvent::create(std::string_view name, bool initiallySet, NamedEvent& out, bool* existed) {
  out.close();
  if (existed) *existed = false;
  std::string path;
  if (uint32_t rc = pathOf(name, path)) return rc;
  uint32_t rc = openFile(path, out.fd_);
  if (rc == kErrorSuccess) {
    if (existed) *existed = true;
    return rc;
  }
  if (rc != kErrorFileNotFound) return rc;

  // The temporary file sits in the same folder because link cannot cross file systems.
  std::string temp = path.substr(0, path.rfind('/') + 1) + ".event-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errnoToWin32(errno);
  const uint8_t state = initiallySet ? 1 : 0;
  rc = ::pwrite(fd, &state, 1, 0) == 1 ? kErrorSuccess : errnoToWin32(errno);
  ::close(fd);
  bool linked = false;
  if (rc == kErrorSuccess) {
    // link fails with EEXIST instead of replacing the target, so the loser of a race keeps rc at
    // success, drops its own file and opens the winner's, with its initiallySet ignored.
    if (::link(temp.c_str(), path.c_str()) == 0)
      linked = true;
    else if (errno != EEXIST)
      rc = errnoToWin32(errno);
  }
  ::unlink(temp.c_str());
  if (rc != kErrorSuccess) return rc;
  rc = openFile(path, out.fd_);
  if (rc == kErrorSuccess && existed) *existed = !linked;
  return rc;
}

uint32_t NamedEvent::remove(std::string_view name) {
  std::string path;
  if (uint32_t rc = pathOf(name, path)) return rc;
  return ::unlink(path.c_str()) == 0 ? kErrorSuccess : errnoToWin32(errno);
}

uint32_t NamedEvent::store(uint8_t value) {
  if (fd_ < 0) return kErrorInvalidHandle;
  return ::pwrite(fd_, &value, 1, 0) == 1 ? kErrorSuccess : errnoToWin32(errno);
}

uint32_t NamedEvent::set() { return store(1); }

uint32_t NamedEvent::reset() { return store(0); }

NamedEvent::State NamedEvent::state() const {
  if (fd_ < 0) return State::Absent;
  struct stat st{};
  // After an unlink the open file lives on with a link count of 0, which tells a removed event
  // from an unset one.
  if (::fstat(fd_, &st) != 0 || st.st_nlink == 0) return State::Absent;
  uint8_t value = 0;
  if (::pread(fd_, &value, 1, 0) != 1) return State::Reset;
  return value == 1 ? State::Set : State::Reset;
}

uint32_t NamedEvent::wait(uint32_t timeoutMs) const {
  if (fd_ < 0) return kErrorInvalidHandle;
  // The wait takes a signed int, so longer finite times are cut to INT32_MAX, about 24.8 days,
  // instead of turning negative.
  const int ms = timeoutMs == kInfinite ? KX_EVENT_INFINITE : static_cast<int>(std::min<uint32_t>(timeoutMs, INT32_MAX));
  const int rc = kx_event_wait_fd(fd_, ms);
  switch (rc) {
    case KX_EVENT_SIGNALLED: return kErrorSuccess;
    case KX_EVENT_TIMEOUT: return kWaitTimeout;
    case KX_EVENT_REMOVED: return kErrorFileNotFound;
    default: return errnoToWin32(errno);
  }
}

}  // namespace platform
