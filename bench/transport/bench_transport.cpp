// Package exchanges through the transport beside a plain socket loop of the same sizes, both
// against the same in-process fake server on loopback.
//   bench_transport [EXCHANGES]   (default 20000; 1 KiB requests, 4 KiB replies)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_header.h"
#include "kestrix/common/net/tcp_transport.h"
#include "testing/fake-gamemenu/fake_gamemenu.h"

namespace {

constexpr size_t kRequest = 1024;
constexpr size_t kReply = 4096;
using Clock = std::chrono::steady_clock;

double transportRun(uint16_t port, int count, const std::vector<uint8_t>& request) {
  kestrix::TcpSocket s = kestrix::ConnectTcp("127.0.0.1", port, 2);
  if (s == kestrix::kInvalidSocket) {
    std::fprintf(stderr, "connect failed\n");
    std::exit(1);
  }
  std::vector<uint8_t> reply(65536);
  auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (kestrix::SendAndReceivePackage(s, request.data(), int(request.size()), reply.data(), int(reply.size())) != 0) {
      std::fprintf(stderr, "exchange %d failed\n", i);
      std::exit(1);
    }
  }
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  kestrix::CloseTcp(s);
  return secs;
}

double plainRun(uint16_t port, int count, const std::vector<uint8_t>& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    std::fprintf(stderr, "plain connect failed\n");
    std::exit(1);
  }
  std::vector<uint8_t> reply(kReply);
  auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) std::exit(1);
    for (size_t got = 0; got < kReply;) {
      ssize_t n = recv(fd, reply.data() + got, kReply - got, 0);
      if (n <= 0) std::exit(1);
      got += size_t(n);
    }
  }
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  close(fd);
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  fakes::GameMenuScript script;
  script.bodyBytes = uint32_t(kReply - kestrix::kPkgHeaderSize);
  script.record = false;
  fakes::FakeGameMenu server("127.0.0.1", 0, script);

  std::vector<uint8_t> request(kRequest, 0x11);
  kestrix::PkgHeader h;
  h.totalLength = uint32_t(kRequest);
  h.command = kestrix::CMD_DB_EXEC_TEXT;
  h.write(request.data());

  // Warm up both paths, then alternate to share out any drift of the machine.
  transportRun(server.port(), 500, request);
  plainRun(server.port(), 500, request);
  constexpr int kRounds = 10;
  double t = 0, p = 0;
  for (int round = 0; round < kRounds; ++round) {
    t += transportRun(server.port(), count / kRounds, request);
    p += plainRun(server.port(), count / kRounds, request);
  }
  std::printf("package transport: %d exchanges (1 KiB / 4 KiB) in %.3f s = %.1f us each\n", count, t, t * 1e6 / count);
  std::printf("plain socket loop: %d exchanges (1 KiB / 4 KiB) in %.3f s = %.1f us each\n", count, p, p * 1e6 / count);
  std::printf("transport / plain = %.2f\n", t / p);
  return 0;
}
