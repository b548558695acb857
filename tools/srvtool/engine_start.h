// The start of an engine in srvtool's own process, for the commands that run one: the install
// tree DIR as its home and its timing from KX_TIMING_FILE when that is set.
// Thread-safety: call from the command's thread.
#pragma once

#include <memory>
#include <string>

#include "swarmelsrv/engine/transfer_engine.h"

namespace srvtool {

// The started engine; null after the failure line is printed, with exitCode set to the command's
// exit status.
std::unique_ptr<swarmelsrv::TransferEngine> startEngine(const std::string& dir, int& exitCode);

}  // namespace srvtool
