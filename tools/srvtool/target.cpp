/*
 * Builds the live-log target in layers: timing from the environment first, then the gate and port
 * options over it. A failure in a later step can leave the target partly filled.
 */
#include "tools/srvtool/target.h"

#include <cstdio>

#include "swarmelsrv/base/process_objects.h"
#include "swarmelsrv/base/srv_timing.h"

namespace srvtool {

bool liveLogTargetFor(const Options& o, swarmelsrv::LiveLogTarget& out) {
  swarmelsrv::SrvTiming timing;
  std::string error;
  if (const uint32_t rc = swarmelsrv::srvTimingFromEnvironment(timing, error)) {
    std::fprintf(stderr, "srvtool: %s (%u)\n", error.c_str(), rc);
    return false;
  }
  out = swarmelsrv::liveLogTarget(timing);
  if (auto it = o.named.find("--gate"); it != o.named.end()) {
    if (it->second.empty()) {
      std::fprintf(stderr, "srvtool: --gate needs a name\n");
      return false;
    }
    out.gate = it->second;
  }
  // The 65535 limit makes the narrowing to 16 bits lossless; without --port the target's own port
  // is kept.
  uint32_t port = 0;
  if (!numberOption(o, "--port", 0, 65535, out.port, port)) return false;
  out.port = static_cast<uint16_t>(port);
  return true;
}

}  // namespace srvtool
