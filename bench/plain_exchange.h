// The anchor the package benchmarks measure beside: plain blocking sockets on loopback, one
// connection, each package sent whole and its reply read by the total length in its header, with
// no time-outs, stop checks or pool. A benchmark has no use for half a run, so every failure says
// what failed and ends the program.
// Thread-safety: no shared state; one connection per thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kestrix/common/net/pkg_header.h"

namespace bench {

inline constexpr uint32_t kPlainMaxReply = 16u << 20;

[[noreturn]] inline void plainFailed(const char* what) {
  std::fprintf(stderr, "plain %s failed\n", what);
  std::exit(1);
}

// A connection to 127.0.0.1:port.
inline int plainConnect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) plainFailed("connect");
  return fd;
}

// Sends the package and reads its whole reply into `reply` (grown to the reply's total length).
inline void plainExchange(int fd, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) {
  for (size_t sent = 0; sent < request.size();) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) plainFailed("send");
    sent += size_t(n);
  }
  size_t want = kestrix::kPkgHeaderSize;
  if (reply.size() < want) reply.resize(want);
  for (size_t got = 0; got < want;) {
    const ssize_t n = recv(fd, reply.data() + got, want - got, 0);
    if (n <= 0) plainFailed("receive");
    got += size_t(n);
    if (got == kestrix::kPkgHeaderSize) {
      want = kestrix::loadU32(reply.data() + kestrix::kPkgOffLength);
      if (want < kestrix::kPkgHeaderSize || want > kPlainMaxReply) plainFailed("reply length");
      if (reply.size() < want) reply.resize(want);
    }
  }
}

}  // namespace bench
