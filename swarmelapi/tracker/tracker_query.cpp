/*
 * Asks a tracker one question over a fresh TCP connection: resolve, connect, send the request,
 * take one reply, close. query_tracker zeroes the counts before anything can fail and owns the
 * socket from connect_first_address, which opens it, to the close after exchange. The exchange
 * uses one buffer for both request and reply and leaves judging the reply to accept_tracker_reply.
 */
#include "swarmelapi/tracker/tracker_query.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "enginecommon/log_writer.h"
#include "enginecommon/tracker_header.h"
#include "platform/win_error.h"

namespace swarmelapi {

namespace {

constexpr uint32_t kLogLevel = 2;

int winsock_error(int err) { return static_cast<int>(platform::errnoToWinsock(err)); }

// A blocking TCP socket connected to the first IPv4 address of host and service, within
// wait_ms (the kernel's own connect time-out is about two minutes).
int connect_first_address(const char* host, const char* service, uint32_t wait_ms, int& fd) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  const int resolved = ::getaddrinfo(host, service, &hints, &list);
  if (resolved != 0) return static_cast<int>(platform::gaiToWinsock(resolved, errno));

  // Non-blocking only while connecting, so that poll can bound the wait.
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    // Saved first, because freeaddrinfo may change errno.
    const int err = winsock_error(errno);
    ::freeaddrinfo(list);
    return err;
  }
  int result = 0;
  if (::connect(fd, list->ai_addr, list->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      result = winsock_error(errno);
    } else {
      pollfd p{fd, POLLOUT, 0};
      int ready;
      do {
        ready = ::poll(&p, 1, static_cast<int>(wait_ms));
      } while (ready < 0 && errno == EINTR);
      // Writable means only that the attempt has ended; SO_ERROR tells whether it succeeded.
      int err = 0;
      socklen_t len = sizeof err;
      if (ready == 0) {
        result = static_cast<int>(platform::kWsaeTimedOut);
      } else if (ready < 0) {
        result = winsock_error(errno);
      } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        result = winsock_error(errno);
      } else if (err != 0) {
        result = winsock_error(err);
      }
    }
  }
  ::freeaddrinfo(list);
  // Back to blocking, as exchange relies on send taking the whole request.
  if (result == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) result = winsock_error(errno);
  // A failure leaves no socket behind: fd is closed here and the caller has nothing to close.
  if (result != 0) {
    ::close(fd);
    fd = -1;
  }
  return result;
}

int exchange(int fd, const TrackerRequest& request, uint32_t wait_ms, TrackerCounts& counts, const char* host,
             const char* service) {
  const bool folder = request.type == kTrackerTypeFolderPeers;
  // The zeros matter for type 256: a bare 16-byte header with body length 0 is accepted, and its
  // counts are then read from bytes 16 to 23, which neither request nor reply has written.
  uint8_t buffer[kTrackerBufferBytes] = {};
  const uint32_t body = folder ? sizeof request.folder_id.bytes : 0;
  encode_tracker_query_header({request.node_id, request.type, folder ? 1u : 0u, body}, buffer);
  if (folder) std::memcpy(buffer + kTrackerHeaderBytes, request.folder_id.bytes, body);
  const ssize_t size = static_cast<ssize_t>(kTrackerHeaderBytes + body);

  errno = 0;
  const ssize_t sent = ::send(fd, buffer, static_cast<size_t>(size), MSG_NOSIGNAL);
  if (sent != size) {
    // A blocking socket takes 32 bytes whole or fails; a short count would leave errno 0.
    const int result = !folder ? static_cast<int>(sent) : winsock_error(errno != 0 ? errno : EPIPE);
    log_printf(kLogLevel, "tracker %s:%s: query %u not sent (%d)\r\n", host, service, request.type, result);
    return result;
  }

  size_t received = 0;
  const int result = receive_tracker_reply(fd, buffer, wait_ms, received);
  if (result != 0) {
    log_printf(kLogLevel, "tracker %s:%s: no reply to query %u (%d)\r\n", host, service, request.type, result);
    return result;
  }
  // A refused reply is no error to the caller: the result is still 0 and the counts keep the zeros
  // set by query_tracker.
  if (!accept_tracker_reply(request.type, buffer, received, counts))
    log_printf(kLogLevel, "tracker %s:%s: reply of %zu bytes to query %u not accepted\r\n", host, service, received,
               request.type);
  return 0;
}

}  // namespace

int query_tracker(const char* host, const char* service, const TrackerRequest& request, uint32_t wait_ms,
                  TrackerCounts& counts) {
  counts = {};
  int fd = -1;
  // wait_ms is used here and again for the reply, so 30000 ms can add up to about 60 seconds, and
  // name resolution is not bounded by it.
  const int connected = connect_first_address(host, service, wait_ms, fd);
  if (connected != 0) {
    log_printf(kLogLevel, "tracker %s:%s: no connection for query %u (%d)\r\n", host, service, request.type,
               connected);
    return connected;
  }
  const int result = exchange(fd, request, wait_ms, counts, host, service);
  ::close(fd);
  return result;
}

}  // namespace swarmelapi
