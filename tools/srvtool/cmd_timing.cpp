// srvtool timing: the service's timing record as a process started now would use it (defaults,
// then the file named by KX_TIMING_FILE).
#include <cstdio>

#include "swarmelsrv/base/srv_timing.h"
#include "tools/cli/command_registry.h"

namespace {

int runTiming(cli::Context&, const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: srvtool timing\n");
    return 2;
  }
  swarmelsrv::SrvTiming timing;
  std::string error;
  if (const uint32_t rc = swarmelsrv::srvTimingFromEnvironment(timing, error)) {
    std::fprintf(stderr, "srvtool: %s (%u)\n", error.c_str(), rc);
    return 1;
  }
  std::fputs(swarmelsrv::describeSrvTiming(timing).c_str(), stdout);
  return 0;
}

}  // namespace

KX_CLI_COMMAND("timing", "timing", runTiming);
