// fstool plan DIR --mode M [--spare P]: prepares DIR for the update to the image in its ".tor"
// tag file (reusing what is on disk) and prints the run's statistics, the result and the bytes
// this process read (rchar), so that a caller can see how little an unchanged folder costs.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/win_error.h"
#include "swarmelcore/update/update_exports.h"
#include "swarmelcore/update/update_run.h"
#include "tools/cli/command_registry.h"
#include "tools/fstool/fail.h"

namespace {

int quiet_progress(fs_progress*) { return 0; }

uint64_t read_chars() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

int runPlan(cli::Context&, const std::vector<std::string>& args) {
  std::string dir, spare;
  long mode = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--mode" && i + 1 < args.size()) {
      char* end = nullptr;
      mode = std::strtol(args[++i].c_str(), &end, 0);
      if (*end != 0 || mode < 0 || mode > 0xFFFFFFFFl) mode = -1;
    } else if (args[i] == "--spare" && i + 1 < args.size()) {
      spare = args[++i];
    } else if (dir.empty()) {
      dir = args[i];
    } else {
      dir.clear();
      break;
    }
  }
  if (dir.empty() || mode < 0) {
    std::fprintf(stderr, "usage: fstool plan DIR --mode M [--spare P]\n");
    return 2;
  }
  fs_progress progress{};
  progress.callback = quiet_progress;
  swarmel::UpdateStats stats;
  const uint32_t rc = swarmel::create_update_information(dir.c_str(), spare.c_str(), static_cast<uint32_t>(mode),
                                                         &progress, &stats);
  if (stats.compared) {
    const uint64_t reused = stats.moved + stats.other_files + stats.patch + stats.name_change;
    const uint64_t in_place = stats.compare_complete > reused ? stats.compare_complete - reused : 0;
    std::printf("正位=%" PRIu64 "\n偏移=%" PRIu64 "\n外部=%" PRIu64 "\n补丁=%" PRIu64 "\n更名=%" PRIu64 "\n", in_place,
                stats.moved, stats.other_files, stats.patch, stats.name_change);
  }
  if (rc == 0)
    std::printf("完成=%" PRIu64 "\n下载=%" PRIu64 "\nstatus=%d\n", progress.bytes_complete,
                progress.bytes_total - progress.bytes_complete, progress.status);
  else if (rc == platform::kErrorDiskFull)
    std::printf("需要磁盘剩余=%" PRIu64 "\n", stats.space_needed);
  else if (stats.need != 0)
    std::printf("需要磁盘剩余=%" PRIu64 "\n", stats.need);
  std::printf("result=%u\nrchar=%" PRIu64 "\n", rc, read_chars());
  return rc == 0 ? 0 : fstool::fail(dir, rc);
}

}  // namespace

KX_CLI_COMMAND("plan", "plan DIR --mode M [--spare P]  prepare DIR for the update to its \".tor\"", runPlan);
