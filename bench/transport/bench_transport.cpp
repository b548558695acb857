// Package exchanges through the transport beside a plain socket loop of the same sizes, both
// against the same in-process fake server on loopback. The transport runs as the clients use it,
// with a stop event watched in every wait, and once more without one.
//   bench_transport [EXCHANGES]   (default 20000; 1 KiB requests, 4 KiB replies)
// Goal: the transport with its stop event within 1.2x of the plain loop.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/plain_exchange.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_header.h"
#include "kestrix/common/net/tcp_transport.h"
#include "platform/event.h"
#include "testing/fake-gamemenu/fake_gamemenu.h"

namespace {

constexpr size_t kRequest = 1024;
constexpr size_t kReply = 4096;
using Clock = std::chrono::steady_clock;

double transportRun(uint16_t port, int count, const std::vector<uint8_t>& request,
                    const kestrix::TransportTiming& timing) {
  kestrix::TcpSocket s = kestrix::ConnectTcp("127.0.0.1", port, 2);
  if (s == kestrix::kInvalidSocket) {
    std::fprintf(stderr, "connect failed\n");
    std::exit(1);
  }
  std::vector<uint8_t> reply(65536);
  auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (kestrix::SendAndReceivePackage(s, request.data(), int(request.size()), reply.data(), int(reply.size()),
                                       timing) != 0) {
      std::fprintf(stderr, "exchange %d failed\n", i);
      std::exit(1);
    }
  }
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  kestrix::CloseTcp(s);
  return secs;
}

double plainRun(uint16_t port, int count, const std::vector<uint8_t>& request) {
  const int fd = bench::plainConnect(port);
  std::vector<uint8_t> reply;
  auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) bench::plainExchange(fd, request, reply);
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

  kestrix::TransportTiming withStop;
  withStop.stop = std::make_shared<platform::Event>(platform::EventReset::Manual);
  const kestrix::TransportTiming withoutStop;

  // Warm up every path, then alternate to share out any drift of the machine.
  transportRun(server.port(), 500, request, withStop);
  transportRun(server.port(), 500, request, withoutStop);
  plainRun(server.port(), 500, request);
  constexpr int kRounds = 10;
  double t = 0, u = 0, p = 0;
  for (int round = 0; round < kRounds; ++round) {
    t += transportRun(server.port(), count / kRounds, request, withStop);
    u += transportRun(server.port(), count / kRounds, request, withoutStop);
    p += plainRun(server.port(), count / kRounds, request);
  }
  std::printf("package transport, stop event: %d exchanges (1 KiB / 4 KiB) in %.3f s = %.1f us each\n", count, t,
              t * 1e6 / count);
  std::printf("package transport, no stop:    %d exchanges (1 KiB / 4 KiB) in %.3f s = %.1f us each\n", count, u,
              u * 1e6 / count);
  std::printf("plain socket loop:             %d exchanges (1 KiB / 4 KiB) in %.3f s = %.1f us each\n", count, p,
              p * 1e6 / count);
  std::printf("transport without stop / plain = %.2f\n", u / p);
  std::printf("transport with stop / plain = %.2f (goal <= 1.20) %s\n", t / p, t / p <= 1.2 ? "ok" : "BELOW TARGET");
  return 0;
}
