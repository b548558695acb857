// The remote database client against the fake game-menu server's SQL service (started by run.sh
// on PORT), beside a plain socket loop that sends the same statement packages to the same fake
// over one connection, in the same run.
//   bench_remotedb PORT [STATEMENTS]   (default 5000)
// Prints the best of three rounds of each and the client's ratios to the plain loop; goal: within
// 1.3x.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "bench/plain_exchange.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_header.h"
#include "kestrix/common/net/pkg_helper.h"
#include "kestrix/servers/remotedb/remote_db_util.h"
#include "platform/text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each run writes rows of its own, so that every statement is the same kind of insert.
std::string statement(int run, int i) {
  const int gid = run * 1000000 + i;
  return fmt::format("insert into tLocalClicks(GID,clicks,flag, updatetime) values({},'{},0','bench',{})", gid,
                     1700000000 + i, 1700000000 + i);
}

double plainLoop(uint16_t port, const std::vector<std::vector<uint8_t>>& packages) {
  const int fd = bench::plainConnect(port);
  std::vector<uint8_t> reply;
  const auto t0 = Clock::now();
  for (const auto& p : packages) bench::plainExchange(fd, p, reply);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  close(fd);
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_remotedb PORT [STATEMENTS]\n");
    return 2;
  }
  const uint16_t port = uint16_t(std::atoi(argv[1]));
  const int n = argc > 2 ? std::atoi(argv[2]) : 5000;
  spdlog::set_level(spdlog::level::off);  // the client's per-statement log lines are not measured

  // Best of three interleaved rounds: the machine is shared, so one round alone is noisy.
  double plain = 1e9, sync = 1e9, queued = 1e9;
  kestrix::RemoteDbUtil client("127.0.0.1", port);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::vector<uint8_t>> packages;
    for (int i = 0; i < n; ++i)
      packages.push_back(kestrix::BuildSqlTextPackage(kestrix::kPkgMagicRyv, kestrix::kPkgVersionRyv,
                                                      kestrix::CMD_DB_QUERY_TEXT,
                                                      platform::utf8ToUtf16(statement(round * 3, i))));
    plain = std::min(plain, plainLoop(port, packages));

    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i)
      if (client.Execute(statement(round * 3 + 1, i)) != 1) {
        std::fprintf(stderr, "statement %d failed\n", i);
        return 1;
      }
    sync = std::min(sync, std::chrono::duration<double>(Clock::now() - t0).count());

    t0 = Clock::now();
    for (int i = 0; i < n; ++i) client.Enqueue(statement(round * 3 + 2, i), "bench", kestrix::kOpInsert);
    if (!client.WaitQueueIdle(600000)) return 1;
    queued = std::min(queued, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  client.Stop();

  std::printf("plain socket loop: %d statements in %.3f s (%.0f/s)\n", n, plain, n / plain);
  std::printf("Execute:           %d statements in %.3f s (%.0f/s), %.2fx the plain loop %s\n", n, sync, n / sync,
              sync / plain, sync / plain <= 1.3 ? "ok" : "BELOW TARGET");
  std::printf("Enqueue:           %d statements in %.3f s (%.0f/s), %.2fx the plain loop %s\n", n, queued,
              n / queued, queued / plain, queued / plain <= 1.3 ? "ok" : "BELOW TARGET");
  return 0;
}
