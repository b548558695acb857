/*
 * Runs the program from its arguments to its exit status. Registration switches go straight to the
 * module; any other line brings the engine up around the module's main, with the control state
 * marking each phase.
 */
#include "swarmelsrv/service/service_entry.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>

#include "platform/service_host.h"
#include "swarmelsrv/service/command_line.h"
#include "swarmelsrv/service/crash_dumps.h"

namespace swarmelsrv {

int exitStatus(HRESULT hr) {
  if (hr == 0) return 0;
  if (hr == -1) return 255;
  std::fprintf(stderr, "swarmelsrv: ended with 0x%08X\n", static_cast<unsigned>(hr));
  return 1;
}

int runEntry(const std::vector<std::string>& args, ServiceModule& module, EngineControl& control,
             const std::string& home, const std::string& serviceName) {
  const std::string line = joinArguments(args);
  if (isServiceSwitch(line)) return exitStatus(module.main(line));

  purgeCrashDumps(home);
  control.state().set(kEngineStarting);
  // A missing crash handler costs only the reports, so the start goes on.
  if (const uint32_t rc = installServiceCrashHandler(home))
    spdlog::warn("swarmelsrv: no crash reports, the handler is not installed ({})", rc);
  if (const uint32_t rc = control.startEngine()) {
    std::fprintf(stderr, "swarmelsrv: the engine did not start (%u)\n", rc);
    // Started as a service: the manager's status shall say why it stopped.
    if (std::getenv(platform::ServiceStore::kNameEnv))
      platform::ServiceHost::runDispatcher(serviceName, [](platform::ServiceHost&) { return 0xFFFFFFFFu; });
    return 255;
  }
  // Must be set before main serves calls: the folder manager's methods answer 21 while the state
  // is not 4.
  control.state().set(kEngineRunning);
  const HRESULT hr = module.main(line);
  control.state().set(kEngineStopped);
  return exitStatus(hr);
}

}  // namespace swarmelsrv
