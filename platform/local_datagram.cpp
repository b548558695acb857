/*
 * This wraps a non-blocking Unix datagram socket, either bound to a file path or opened as a
 * client, and reports failures as Win32 codes. A bound object remembers the path together with the
 * device and inode of its socket file, so that closing can tell its own file from a successor's.
 * Receiving never waits, so callers pair it with the poll-based wait. What it records about the
 * sender's address is what a reply is sent to.
 */
#include "platform/local_datagram.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/win_error.h"

namespace platform {

namespace {

// The strict size limit leaves room for the terminating NUL, which the zeroed structure supplies.
// length counts the family field, the path and that NUL.
uint32_t addressOf(const std::string& path, sockaddr_un& address, socklen_t& length) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return kErrorFilenameExceedRange;
  std::memcpy(address.sun_path, path.data(), path.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return kErrorSuccess;
}

int newSocket() { return ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

}  // namespace

LocalDatagram::LocalDatagram(LocalDatagram&& other) noexcept
    : fd_(other.fd_), boundPath_(std::move(other.boundPath_)), boundDev_(other.boundDev_), boundIno_(other.boundIno_) {
  // The source must give up both descriptor and path, or its destructor or next close could act on
  // what now belongs here. The path is cleared explicitly because a moved-from string has
  // unspecified contents.
  other.fd_ = -1;
  other.boundPath_.clear();
}

LocalDatagram& LocalDatagram::operator=(LocalDatagram&& other) noexcept {
  if (this != &other) {
    // The socket held so far is released first, while its path and identity are still known.
    close();
    fd_ = other.fd_;
    boundPath_ = std::move(other.boundPath_);
    boundDev_ = other.boundDev_;
    boundIno_ = other.boundIno_;
    other.fd_ = -1;
    other.boundPath_.clear();
  }
  return *this;
}

void LocalDatagram::close() {
  if (!boundPath_.empty()) {
    // Only our own socket file goes: a later instance may have bound the path meanwhile.
    struct stat st{};
    if (::lstat(boundPath_.c_str(), &st) == 0 && st.st_dev == boundDev_ && st.st_ino == boundIno_)
      ::unlink(boundPath_.c_str());
    boundPath_.clear();
  }
  if (fd_ >= 0) ::close(fd_);
  // Resetting the descriptor makes a second close do nothing.
  fd_ = -1;
}

uint32_t LocalDatagram::bindAt(const std::string& path, LocalDatagram& out) {
  out.close();
  sockaddr_un address;
  socklen_t length = 0;
  if (uint32_t rc = addressOf(path, address, length)) return rc;
  struct stat st{};
  // A socket file left by an earlier run would make bind fail, so it is removed, without testing
  // whether a process still uses it. lstat looks at the entry itself, so a symlink is refused like
  // any other non-socket.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return kErrorAccessDenied;
    // ENOENT means the entry vanished after the lstat, which is the outcome wanted.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errnoToWin32ForPath(errno, path);
  }
  const int fd = newSocket();
  if (fd < 0) return errnoToWin32(errno);
  const int on = 1;
  uint32_t rc = kErrorSuccess;
  // Credentials are switched on before the path exists, so no datagram can be queued without them.
  if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
    rc = errnoToWin32ForPath(errno, path);
  else if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0)
    rc = errnoToWin32ForPath(errno, path);
  if (rc != kErrorSuccess) {
    ::close(fd);
    return rc;
  }
  // out is filled only after every step has succeeded; on failure it stays closed. st now
  // describes the new socket file, not the one removed above.
  out.fd_ = fd;
  out.boundPath_ = path;
  out.boundDev_ = st.st_dev;
  out.boundIno_ = st.st_ino;
  return kErrorSuccess;
}

// A client without an address can send, but the receiver has no name to answer to.
uint32_t LocalDatagram::openClient(LocalDatagram& out, bool withAddress) {
  out.close();
  const int fd = newSocket();
  if (fd < 0) return errnoToWin32(errno);
  if (withAddress) {
    // Binding only the family asks the kernel for a unique abstract name.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(sa_family_t)) != 0) {
      const uint32_t rc = errnoToWin32(errno);
      ::close(fd);
      return rc;
    }
  }
  out.fd_ = fd;
  return kErrorSuccess;
}

uint32_t LocalDatagram::receive(void* buffer, size_t capacity, Datagram& d) const {
  d = Datagram{};
  if (fd_ < 0) return kErrorInvalidHandle;
  iovec iov{buffer, capacity};
  // Room for the credentials and for descriptors a sender may attach, which are closed at once.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(16 * sizeof(int))];
  msghdr msg{};
  msg.msg_name = &d.from;
  msg.msg_namelen = sizeof d.from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  // MSG_CMSG_CLOEXEC keeps attached descriptors from being inherited by a program started from
  // another thread before they are closed below.
  while ((n = ::recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? kErrorNoMoreItems : errnoToWin32(errno);
  d.size = static_cast<size_t>(n);
  // The part of a datagram beyond capacity is discarded by the kernel, so this flag is the only
  // sign that data is missing.
  d.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
  // The kernel may report a longer address than it stored, hence the clamp.
  d.fromLength = std::min<socklen_t>(msg.msg_namelen, sizeof d.from);
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET) continue;
    if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
      ucred cred;
      std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
      d.hasSenderUid = true;
      d.senderUid = cred.uid;
    } else if (c->cmsg_type == SCM_RIGHTS) {
      // cmsg_len includes the header: with a 16-byte header and two descriptors it is 24, and (24
      // - 16) / 4 = 2.
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        ::close(fd);
      }
    }
  }
  return kErrorSuccess;
}

uint32_t LocalDatagram::sendToAddress(const sockaddr_un& address, socklen_t length, const void* data,
                                      size_t size) const {
  if (fd_ < 0) return kErrorInvalidHandle;
  ssize_t n;
  while ((n = ::sendto(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                       length)) < 0 &&
         errno == EINTR) {
  }
  if (n >= 0) return static_cast<size_t>(n) == size ? kErrorSuccess : kErrorInvalidData;
  switch (errno) {
    case ENOENT:
    // A socket file with no socket behind it refuses the datagram; callers see the same code as
    // for a missing file.
    case ECONNREFUSED: return kErrorFileNotFound;
    // The send would have had to wait for queue space, and this socket never blocks.
    case EAGAIN: return kErrorBufferOverflow;
    default: return errnoToWin32(errno);
  }
}

uint32_t LocalDatagram::sendTo(const std::string& path, const void* data, size_t size) const {
  sockaddr_un address;
  socklen_t length = 0;
  if (uint32_t rc = addressOf(path, address, length)) return rc;
  return sendToAddress(address, length, data, size);
}

uint32_t LocalDatagram::reply(const Datagram& to, const void* data, size_t size) const {
  if (!to.answerable()) return kErrorInvalidParameter;
  return sendToAddress(to.from, to.fromLength, data, size);
}

uint32_t LocalDatagram::waitReadable(uint32_t timeoutMs) const {
  if (fd_ < 0) return kErrorInvalidHandle;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs != kInfinite) {
      // Rounding up turns 0.4 ms left into 1 ms; rounding down would make it 0 and report the
      // timeout early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready > 0) return kErrorSuccess;
    if (ready < 0 && errno != EINTR) return errnoToWin32(errno);
    // Only a poll with zero wait ends in a timeout, so the socket is checked once more at the
    // deadline, and a timeout of 0 checks exactly once. Waits clamped to INT32_MAX and interrupted
    // ones loop with the time left.
    if (ready == 0 && wait == 0) return kWaitTimeout;
  }
}

}  // namespace platform
