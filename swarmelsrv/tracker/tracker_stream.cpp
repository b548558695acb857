/*
 * Gives the tracker threads blocking-style calls on a non-blocking socket. Connect, send and
 * receive go through waitReady(), which repeats waitAlertable() until the socket is ready, the
 * time-outs are used up or the thread must stop. An exchange runs connectTracker(),
 * sendTrackerMessage() and readTrackerReply() in that order on one descriptor, which
 * closeTrackerSocket() ends.
 */
#include "swarmelsrv/tracker/tracker_stream.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win_error.h"
#include "swarmelsrv/tracker/tracker_wire.h"

namespace swarmelsrv {

WaitEnd waitAlertable(int fd, short events, int inboxFd, uint32_t ms) {
  pollfd fds[2];
  nfds_t n = 0;
  if (fd >= 0) fds[n++] = {fd, events, 0};
  // The inbox sits at index 1 after a socket and at index 0 when it is waited for alone.
  const nfds_t inboxAt = n;
  if (inboxFd >= 0) fds[n++] = {inboxFd, POLLIN, 0};
  // poll takes an int, so a larger value becomes a wait without limit.
  const int timeout = ms > 0x7FFFFFFFu ? -1 : static_cast<int>(ms);
  for (;;) {
    const int rc = ::poll(fds, n, timeout);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return WaitEnd::kFailed;
    if (rc == 0) return WaitEnd::kTimeout;
    // The socket wins when both are ready; the inbox signal stays readable and ends the next wait.
    // Error and hang-up bits count as ready too, so the socket call that follows reports the
    // error.
    if (fd >= 0 && fds[0].revents) return WaitEnd::kReady;
    if (inboxFd >= 0 && fds[inboxAt].revents) return WaitEnd::kAlerted;
    return WaitEnd::kFailed;
  }
}

namespace {

// 0 when the socket is ready for `events`, else the caller's result.
int waitReady(const TrackerStream& s, short events) {
  uint32_t timeouts = 0;
  for (;;) {
    switch (waitAlertable(s.fd, events, s.inboxFd, s.waitMs)) {
      case WaitEnd::kReady:
        return 0;
      case WaitEnd::kAlerted:
        if (s.alerted && !s.alerted()) return kTrackerStopped;
        break;
      case WaitEnd::kTimeout:
        // Only time-outs count. With the defaults, the 30th silent second ends the wait with 258,
        // while each inbox signal restarts the current one-second wait without being counted.
        if (++timeouts >= s.waits) return kTrackerWaitTimeout;
        break;
      case WaitEnd::kFailed:
        return static_cast<int>(platform::errnoToWinsock(errno));
    }
  }
}

// One receive after the socket is readable: bytes received, 0 at the end of the stream, or a
// negative result (-Winsock code, or kTrackerStopped / -258 for a wait that ended).
long receiveOnce(const TrackerStream& s, uint8_t* data, size_t size, int& error) {
  for (;;) {
    if (const int w = waitReady(s, POLLIN); w != 0) {
      error = w;
      return -1;
    }
    const ssize_t n = ::recv(s.fd, data, size, 0);
    if (n >= 0) return n;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    error = static_cast<int>(platform::errnoToWinsock(errno));
    return -1;
  }
}

}  // namespace

uint32_t resolveTracker(const std::string& host, uint16_t port, sockaddr_in& out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), "65432", &hints, &list);
  if (rc != 0) return platform::gaiToWinsock(rc, errno);
  // Takes the first address of the list; its port comes from the placeholder service and is
  // overwritten below.
  std::memcpy(&out, list->ai_addr, sizeof out);
  ::freeaddrinfo(list);
  out.sin_port = htons(port);
  return 0;
}

int connectTracker(const TrackerStream& waits, const sockaddr_in& address, int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return static_cast<int>(platform::errnoToWinsock(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) {
      const int err = static_cast<int>(platform::errnoToWinsock(errno));
      closeTrackerSocket(fd);
      return err;
    }
    TrackerStream s = waits;
    s.fd = fd;
    int rc = waitReady(s, POLLOUT);
    if (rc == 0) {
      int soError = 0;
      socklen_t len = sizeof soError;
      // A writable socket only says that the connect has ended; SO_ERROR holds whether it
      // succeeded.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
      rc = soError ? static_cast<int>(platform::errnoToWinsock(soError)) : 0;
    }
    if (rc != 0) {
      closeTrackerSocket(fd);
      return rc;
    }
  }
  return 0;
}

int sendTrackerMessage(const TrackerStream& s, const uint8_t* data, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    // MSG_NOSIGNAL turns a connection closed by the peer into EPIPE instead of a SIGPIPE that
    // would end the process. A partial send only moves `sent` forward.
    const ssize_t n = ::send(s.fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const int w = waitReady(s, POLLOUT); w != 0) return w;
      continue;
    }
    return static_cast<int>(platform::errnoToWinsock(n < 0 ? errno : EPIPE));
  }
  return 0;
}

int readTrackerReply(const TrackerStream& s, std::vector<uint8_t>& buffer, bool* closed) {
  if (closed) *closed = false;
  buffer.assign(kTrackerHeaderBytes, 0);
  int error = 0;
  const long got = receiveOnce(s, buffer.data(), kTrackerHeaderBytes, error);
  if (got < 0) return error;
  if (got == 0) {
    // The protocol reads a tracker that hangs up instead of answering as an empty reply: a
    // logon so answered registers and announces everything again.
    if (closed) *closed = true;
    return 0;
  }
  if (got != static_cast<long>(kTrackerHeaderBytes)) return kTrackerErrShortHeader;
  const TrackerReplyHeader h = decodeTrackerReply(buffer.data());
  // Checked before the resize, so a length from the wire cannot grow the buffer past 16 + 65,157 =
  // 65,173 bytes.
  if (h.bodyLength > kTrackerMaxReplyBody) return kTrackerErrBodyTooLong;
  buffer.resize(kTrackerHeaderBytes + h.bodyLength);
  size_t have = 0;
  while (have < h.bodyLength) {
    const long n = receiveOnce(s, buffer.data() + kTrackerHeaderBytes + have, h.bodyLength - have, error);
    if (n < 0) return error;
    if (n == 0) return kTrackerErrClosed;
    have += static_cast<size_t>(n);
  }
  // A refusal is reported only after its body has been read, so `buffer` holds the whole message
  // in that case too.
  return h.type == kTrackerRefusal ? kTrackerRefusal : 0;
}

void closeTrackerSocket(int& fd) {
  if (fd >= 0) ::close(fd);
  // Resetting the descriptor makes a second call harmless.
  fd = -1;
}

}  // namespace swarmelsrv
