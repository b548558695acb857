// swarmelsrv: the transfer service program. Run by the service manager as the service
// "swarmelsrv", or started by an activation of the folder manager as a local server; with
// -RegServer, -Service or -UnRegServer it registers or unregisters itself and ends.
// Its files live beside it (its install folder); the service manager's store is
// $KX_SERVICE_ROOT or the system one; time constants come from $KX_TIMING_FILE when set.
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/service_store.h"
#include "swarmelrpc/endpoint.h"
#include "swarmelsrv/base/srv_timing.h"
#include "swarmelsrv/service/engine_adapter.h"
#include "swarmelsrv/service/engine_control.h"
#include "swarmelsrv/service/folder_manager_service.h"
#include "swarmelsrv/service/service_entry.h"
#include "swarmelsrv/service/service_module.h"

int main(int argc, char** argv) {
  // Diagnostics go to stderr: a registration run's caller may read its standard output.
  spdlog::set_default_logger(spdlog::stderr_logger_mt("swarmelsrv"));
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string home = platform::programDir();
  swarmelsrv::SrvTiming timing;
  std::string error;
  if (const uint32_t rc = swarmelsrv::srvTimingFromEnvironment(timing, error)) {
    std::fprintf(stderr, "swarmelsrv: %s (%u)\n", error.c_str(), rc);
    return 1;
  }
  swarmelrpc::Endpoint endpoint;
  if (const uint32_t rc = swarmelrpc::endpointForHome(home, endpoint))
    std::fprintf(stderr, "swarmelsrv: no runtime folder for the folder manager's socket (%u)\n", rc);

  // The engine's objects are the process-wide ones (threads, store, logs): built here, ended
  // once no call can reach them (EngineControl::releaseInstance or the end of main).
  swarmelsrv::EngineOptions engineOptions;
  engineOptions.home = home;
  engineOptions.timing = timing;
  swarmelsrv::EngineAdapter engine(std::move(engineOptions));
  swarmelsrv::EngineState state;
  // An instance on its way out lets the install go once its engine has stopped, which on a busy
  // machine can take longer than its closing pause: a client that came meanwhile waits for it.
  swarmelsrv::EngineControl control(engine, state, endpoint.instanceLockPath, timing.instanceWaitMs);
  swarmelsrv::FolderManagerService folderManager(control);

  swarmelsrv::ModuleOptions options;
  options.socketPath = endpoint.socketPath;
  options.shutdownTimeoutMs = timing.shutdownTimeoutMs;
  options.shutdownPauseMs = timing.shutdownPauseMs;
  options.server.stallMs = timing.rpcStallMs;
  options.registration.storeRoot = platform::ServiceStore::defaultRoot();
  options.registration.programPath = platform::programPath();
  options.registration.message = [](const std::string& text) { std::fprintf(stderr, "swarmelsrv: %s\n", text.c_str()); };
  swarmelsrv::ServiceModule module(control, folderManager, std::move(options));
  return swarmelsrv::runEntry(args, module, control, home);
}
