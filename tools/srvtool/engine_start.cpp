/*
 * Fills the engine options from a home directory and the environment's timing, then constructs and
 * starts the engine; either failure yields a printed line, an exit code and null.
 */
#include "tools/srvtool/engine_start.h"

#include <cstdio>

#include "tools/srvtool/fail.h"

namespace srvtool {

std::unique_ptr<swarmelsrv::TransferEngine> startEngine(const std::string& dir, int& exitCode) {
  swarmelsrv::EngineOptions options;
  options.home = dir;
  std::string error;
  if (const uint32_t rc = swarmelsrv::srvTimingFromEnvironment(options.timing, error)) {
    std::fprintf(stderr, "srvtool: %s\n", error.c_str());
    exitCode = fail("timing file", rc);
    return nullptr;
  }
  auto engine = std::make_unique<swarmelsrv::TransferEngine>(options);
  // If the start fails, the engine object is destroyed on return.
  if (const uint32_t rc = engine->start()) {
    exitCode = fail("engine start in " + dir, rc);
    return nullptr;
  }
  return engine;
}

}  // namespace srvtool
