// The service side of the service manager, for a program that runs as a service: the dispatcher
// (StartServiceCtrlDispatcher), the control handler and status reports (SetServiceStatus).
//
// The manager starts the program with the service's name, store root and liveness-lock
// descriptor in its environment. runDispatcher takes them over (the lock stays held until the
// process ends and is hidden from programs the service starts), reports START_PENDING, runs the
// service's main on a thread of its own and turns SIGTERM into the stop control, delivered to the
// control handler on the dispatcher's (calling) thread while the service accepts stop. When main
// returns, STOPPED is reported (with main's result as exit code) unless main reported it itself.
// The usual sequence: START_PENDING -> RUNNING (accepting stop) -> STOP_PENDING (in the handler)
// -> STOPPED.
//
// Thread-safety: setStatus and status may be called from any thread; one dispatcher per process.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/service_manager_types.h"
#include "platform/service_store.h"

namespace platform {

class ServiceHost {
 public:
  using Main = std::function<uint32_t(ServiceHost& host)>;
  using ControlHandler = std::function<void(uint32_t control)>;

  // Runs the service and returns 0 once it has stopped. 1063 when this process was not started
  // by the service manager (or, with a non-empty name, not as that service); nothing runs then.
  static uint32_t runDispatcher(std::string_view name, const Main& main);

  // The service's control handler (RegisterServiceCtrlHandler); called on the dispatcher thread.
  void setControlHandler(ControlHandler handler);
  // Reports a state (SetServiceStatus). Returns 0 or the Win32 code of the failed write.
  uint32_t setStatus(uint32_t state, uint32_t controlsAccepted = 0, uint32_t win32ExitCode = 0,
                     uint32_t waitHint = 0);
  ServiceStatus status() const;
  const std::string& name() const { return name_; }

 private:
  ServiceHost(ServiceStore store, std::string name) : store_(std::move(store)), name_(std::move(name)) {}
  void deliver(uint32_t control);

  ServiceStore store_;
  std::string name_;
  mutable std::mutex mutex_;
  ServiceStatus status_;
  ControlHandler handler_;
};

}  // namespace platform
