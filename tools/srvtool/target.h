// The live-log viewer address and gate srvtool works with: the service's own defaults, the
// timing file named by KX_TIMING_FILE when set, then --gate and --port.
#pragma once

#include <string>

#include "swarmelsrv/base/live_log_channel.h"
#include "tools/srvtool/options.h"

namespace srvtool {

// false (with a message) when the timing file or an option is malformed.
bool liveLogTargetFor(const Options& o, swarmelsrv::LiveLogTarget& out);

}  // namespace srvtool
