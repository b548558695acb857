// An open service of the service manager (the SC_HANDLE of one service). Obtained from
// ServiceManager::openService or createService; each call checks the rights the handle was
// opened with (5 when missing) and reads the record afresh (1060 once it is gone).
//
// Result codes:
//   queryConfig:  122 (and *bytesNeeded) when the record does not fit bufferBytes
//   queryStatus:  5 for a foreign record whose state cannot be read
//   start:        1056 running, 2 program missing, 193 not an executable file, 1072 marked for
//                 deletion, 1058 disabled, 5 foreign record; a service that reported STOPPED
//                 and is still exiting is waited for (the longer of hardStopWaitMs and
//                 controlWaitMs) before 1056
//   control:      1062 not running, 1061 start or stop pending, 1052 unknown control or one the
//                 service does not accept now, 5 foreign record; on 0 *status is what the service
//                 reports after a short bounded wait (ServiceTiming::controlWaitMs) for it to leave
//                 RUNNING; on 1061, 1062 and a refused stop (1052) *status is the current status
//   remove:       1072 already marked; a running service is only marked and its record goes
//                 when it is seen stopped
//   hardStop:     1062 not running, 1053 the process did not go within hardStopWaitMs
//   waitForState: 1053 the state was not reached within the time given, or the query's code;
//                 *status is the last status read
// Signals go only to the pid the service recorded, and only while that process holds the
// service's lock file open; a stale or forged pid is never signalled.
//
// Thread-safety: const calls may run concurrently; the store serialises changes across
// processes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/service_manager_types.h"
#include "platform/service_store.h"

namespace platform {

class ServiceHandle {
 public:
  static constexpr uint32_t kUnlimited = std::numeric_limits<uint32_t>::max();

  const std::string& name() const { return name_; }

  // QueryServiceConfig. bufferBytes stands for the caller's buffer: the record needs the size
  // the Windows call would need for it (fixed part plus UTF-16 strings).
  uint32_t queryConfig(ServiceConfig& out, uint32_t bufferBytes = kUnlimited, uint32_t* bytesNeeded = nullptr) const;
  // QueryServiceStatusEx.
  uint32_t queryStatus(ServiceStatus& out) const;
  // StartService: spawns the program of the registered command line plus args, detached, with
  // its folder as working folder; returns once it runs (state START_PENDING until it reports).
  uint32_t start(const std::vector<std::string>& args = {}) const;
  // ControlService: kServiceControlStop (SIGTERM to the service) or kServiceControlInterrogate.
  uint32_t control(uint32_t control, ServiceStatus& status) const;
  // Polls the status (every ServiceTiming::pollMs) until the service reports state, the way
  // "net stop" waits for STOPPED after its stop control.
  uint32_t waitForState(uint32_t state, uint32_t timeoutMs, ServiceStatus& status) const;
  // DeleteService.
  uint32_t remove() const;
  // Ends the service by force: SIGKILL to the recorded process and its process group (never
  // to processes found by name), then waits for its lock to be released.
  uint32_t hardStop() const;

 private:
  friend class ServiceManager;
  ServiceHandle(ServiceStore store, ServiceTiming timing, std::string name, uint32_t access)
      : store_(std::move(store)), timing_(timing), name_(std::move(name)), access_(access) {}

  // Status from the files: the service's own report while its lock is held, STOPPED otherwise.
  ServiceStatus liveStatus(bool* running) const;
  // Removes the record when it is marked for deletion and its service is gone (under the lock).
  void reapIfDeleted() const;
  // True when pid has the service's lock file open: the recorded pid still is the service.
  bool isServiceProcess(pid_t pid) const;
  bool waitUntil(uint32_t timeoutMs, const std::function<bool()>& done) const;

  ServiceStore store_;
  ServiceTiming timing_;
  std::string name_;
  uint32_t access_;
};

// Bytes QueryServiceConfigW would need for the record on a 64-bit system.
uint32_t serviceConfigBytes(const ServiceConfig& config);

}  // namespace platform
