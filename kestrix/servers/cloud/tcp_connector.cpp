/*
 * Opens, uses and closes one IPv4 TCP socket, turning errno values into Winsock codes on the way.
 * Connecting runs in non-blocking mode so that poll can bound the wait, then the socket goes back
 * to blocking mode with kernel time-outs for the transfers. The two transfer loops share the
 * descriptor and the last error with connect, and each call clears that error first, so it must be
 * read before the next call.
 */
#include "kestrix/servers/cloud/tcp_connector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win_error.h"

namespace kestrix {

uint32_t SocketErrorCode(int err) {
  if (err == EAGAIN || err == EWOULDBLOCK) return platform::kWsaeTimedOut;
  return platform::errnoToWinsock(err);
}

TcpConnector::~TcpConnector() { close(); }

void TcpConnector::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

uint32_t TcpConnector::connect(uint32_t ip, uint16_t port, int connectMs, int ioMs) {
  close();
  lastError_ = 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return lastError_ = SocketErrorCode(errno);
  // The code argument is worked out before the body runs, so the ::close here cannot overwrite the
  // errno that a caller passes in through SocketErrorCode.
  auto fail = [&](uint32_t code) {
    ::close(fd);
    return lastError_ = code;
  };
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(ip);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) return fail(SocketErrorCode(errno));
    pollfd p{fd, POLLOUT, 0};
    int r;
    // A signal only interrupts the wait, not the attempt itself, so poll is simply called again on
    // the same socket.
    while ((r = ::poll(&p, 1, connectMs)) < 0 && errno == EINTR) {
    }
    if (r < 0) return fail(SocketErrorCode(errno));
    if (r == 0) return fail(platform::kWsaeTimedOut);
    // A refused attempt also reports writable here: only SO_ERROR tells.
    int soError = 0;
    socklen_t len = sizeof soError;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) return fail(SocketErrorCode(errno));
    if (soError != 0) return fail(SocketErrorCode(soError));
  }
  // The time-outs below need a blocking socket: left non-blocking, a recv with nothing to read
  // would give EAGAIN at once and be reported as a time-out.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(SocketErrorCode(errno));
  timeval tv{};
  tv.tv_sec = ioMs / 1000;
  // 1500 ms becomes 1 s and 500000 µs; the remainder keeps tv_usec below one million. A zero
  // timeval means no time-out to the kernel.
  tv.tv_usec = (ioMs % 1000) * 1000;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
    return fail(SocketErrorCode(errno));
  // The member is set only after the last step succeeded, so isOpen() stays false after a failure
  // on the way.
  fd_ = fd;
  return 0;
}

size_t TcpConnector::writeAll(const void* data, size_t size) {
  lastError_ = 0;
  const auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  if (fd_ < 0) {
    lastError_ = platform::kWsaeNotConn;
    return 0;
  }
  while (done < size) {
    // send may take fewer bytes than asked, so the loop goes on from `done`. The time-out applies
    // to each call, not to the whole transfer.
    const ssize_t n = ::send(fd_, p + done, size - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      lastError_ = SocketErrorCode(errno);
      break;
    }
    done += size_t(n);
  }
  return done;
}

size_t TcpConnector::readAll(void* data, size_t size) {
  lastError_ = 0;
  auto* p = static_cast<uint8_t*>(data);
  size_t done = 0;
  if (fd_ < 0) {
    lastError_ = platform::kWsaeNotConn;
    return 0;
  }
  while (done < size) {
    const ssize_t n = ::recv(fd_, p + done, size - done, 0);
    if (n == 0) break;  // orderly close: lastError stays 0
    if (n < 0) {
      if (errno == EINTR) continue;
      lastError_ = SocketErrorCode(errno);
      break;
    }
    done += size_t(n);
  }
  return done;
}

}  // namespace kestrix
