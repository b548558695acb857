// ServiceModule: the process shell around the folder-manager server, run as a service of the
// service manager or as a plain local server started by an activation.
//
// Contract:
//  - main(line): the module's command-line parsing (command_line.h); a registration switch is
//    carried out and its HRESULT returned without serving. Otherwise the AppID record decides:
//    with a LocalService value the process runs as that service (platform ServiceHost; 1063 when
//    the service manager did not start it), else as a local server. Store errors are returned.
//  - The run (both forms): the server listens on options.socketPath (a failure is returned as a
//    negative HRESULT, without stopping the engine); as a service the status goes to RUNNING
//    accepting stop, shutdown and pre-shutdown; then calls are accepted until the quit request.
//    Then the engine is stopped (stopEngine), the server closed (open connections cut), the
//    instance lock let go, and a local server pauses shutdownPauseMs. Returns 0.
//  - Quit: a service on its stop control (STOP_PENDING first); a local server when no client has
//    been connected for shutdownTimeoutMs after the last one went (delayed shutdown; the idle
//    time starts with the first client), or on SIGTERM/SIGINT.
//  - requestQuit(): the quit request from any thread (also before the loop: the run then ends
//    at once, still stopping the engine).
//
// Thread-safety: main from the entry point; requestQuit from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/service_host.h"
#include "swarmelrpc/folder_manager.h"
#include "swarmelrpc/server.h"
#include "swarmelsrv/service/engine_control.h"
#include "swarmelsrv/service/registration.h"

namespace swarmelsrv {

struct ModuleOptions {
  std::string socketPath;
  uint32_t shutdownTimeoutMs = 5000;
  uint32_t shutdownPauseMs = 1000;
  RegistrationOptions registration;
  // The credential rule of the server (tests replace it); empty: the server's default.
  swarmelrpc::ServerOptions server;
};

class ServiceModule {
 public:
  ServiceModule(EngineControl& control, swarmelrpc::IFolderManager& impl, ModuleOptions options);
  ~ServiceModule();
  ServiceModule(const ServiceModule&) = delete;
  ServiceModule& operator=(const ServiceModule&) = delete;

  HRESULT main(std::string_view line);
  HRESULT runLocalServer();
  HRESULT runAsService();
  void requestQuit();

 private:
  HRESULT run(bool delayedShutdown, platform::ServiceHost* host);
  void waitForQuit(bool watchSignals);
  void connectionsChanged(size_t live);
  void monitor();

  EngineControl& control_;
  swarmelrpc::IFolderManager& impl_;
  ModuleOptions options_;
  int quitFd_ = -1;  // eventfd: the loop's WM_QUIT

  std::mutex mutex_;  // guards the idle state below
  std::condition_variable cv_;
  bool idle_ = false;
  bool monitorEnd_ = false;
  std::chrono::steady_clock::time_point idleSince_;
};

}  // namespace swarmelsrv
