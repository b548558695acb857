/*
 * Performs the connection handshake directly on a TCP socket and then leaves that socket idle, so
 * the other side sees a connected peer that asks for nothing. The caller can then watch the socket
 * with closedByPeer().
 */
#include "testing/fake-peer/hello_only.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "swarmelconn/handshake.h"

namespace fakepeer {

int helloOnly(uint32_t bind, uint32_t to, uint16_t port, uint64_t node, int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{}, target{};
  from.sin_family = target.sin_family = AF_INET;
  from.sin_addr.s_addr = bind;
  target.sin_addr.s_addr = to;
  target.sin_port = htons(port);
  swarmelconn::Hello hello;
  hello.virtualPort = 23107;
  hello.node = node;
  hello.kind = 1;
  uint8_t out[swarmelconn::kHelloBytes], in[swarmelconn::kAnswerBytes];
  swarmelconn::encodeHello(hello, out);
  size_t got = 0;
  // The chain stops at the first failing step, and every failure shares the cleanup below. The
  // local port stays 0, so the system picks one.
  bool ok = (bind == 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0) &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 &&
            ::send(fd, out, sizeof out, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof out);
  // A stream may deliver the answer in pieces; an early end or an error stops the loop.
  while (ok && got < sizeof in) {
    const ssize_t n = ::recv(fd, in + got, sizeof in - got, 0);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) got += static_cast<size_t>(n);
  }
  swarmelconn::AnswerStatus status{};
  if (!ok || !swarmelconn::decodeAnswer(in, sizeof in, status)) {
    ::close(fd);
    fd = -1;
    return -1;
  }
  if (status != swarmelconn::AnswerStatus::kOk) {
    ::close(fd);
    fd = -1;
  }
  return static_cast<int>(status);
}

bool closedByPeer(int fd, int waitMs) {
  pollfd p{fd, POLLIN, 0};
  const int n = ::poll(&p, 1, waitMs);
  if (n <= 0) return false;
  char byte;
  // Pending data makes this false and costs one byte of it. A reset fails the read but shows in
  // the poll flags.
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0 || (p.revents & (POLLHUP | POLLERR));
}

}  // namespace fakepeer
