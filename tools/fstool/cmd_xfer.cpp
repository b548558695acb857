// fstool xfer SEED LEECH [--window N] [--shuffle]: moves a complete folder's data into another
// folder in-process, through the same range I/O the transfer service uses, and reports bytes,
// time and throughput. A leech without an image gets one made from the seed's container.
#include <sys/resource.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "swarmelcore/base/library_pools.h"
#include "testing/peer_loop/peer_loop.h"
#include "tools/cli/command_registry.h"
#include "tools/fstool/fail.h"

namespace {

int runXfer(cli::Context&, const std::vector<std::string>& args) {
  std::vector<std::string> dirs;
  peer_loop_options options;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--window" && i + 1 < args.size()) {
      options.window = static_cast<uint32_t>(std::strtoul(args[++i].c_str(), nullptr, 10));
    } else if (args[i] == "--shuffle") {
      options.shuffle_runs = 1;
    } else {
      dirs.push_back(args[i]);
    }
  }
  if (dirs.size() != 2 || options.window == 0) {
    std::fprintf(stderr, "usage: fstool xfer SEED LEECH [--window N] [--shuffle]\n");
    return 2;
  }
  if (uint32_t rc = prepare_leech(dirs[0], dirs[1])) return fstool::fail(dirs[1], rc);
  peer_loop_stats stats;
  const uint32_t rc = run_peer_loop(dirs[0], dirs[1], options, &stats);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("bytes %" PRIu64 "\nranges %" PRIu64 "\nfailed_ranges %" PRIu64 "\ncompletions %" PRIu64
              "\nmismatched_keys %" PRIu64 "\nrounds %u\nseconds %.3f\nthroughput_mb_s %.1f\nwindow %u\n"
              "pool_kib %zu\npeak_rss_kib %ld\nbitmap %s\n",
              stats.bytes, stats.ranges, stats.failed_ranges, stats.completions, stats.mismatched_keys, stats.rounds,
              stats.seconds, stats.seconds > 0 ? stats.bytes / stats.seconds / 1e6 : 0.0, options.window,
              library_block_pool().chunk_count() * (block_pool::kChunkSize / 1024), usage.ru_maxrss, stats.complete ? "full" : "incomplete");
  return rc == 0 ? 0 : fstool::fail("xfer", rc);
}

}  // namespace

KX_CLI_COMMAND("xfer", "xfer SEED LEECH [--window N] [--shuffle]  play a downloading peer against a complete folder",
               runXfer);
