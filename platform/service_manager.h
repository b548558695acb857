// Our stand-in for the Service Control Manager: services are records in a store folder (see
// service_store.h), started as detached processes, watched through a lock each service holds for
// its life plus the status file it writes, stopped with SIGTERM. There is no supervisor process;
// every call works from the files alone, so any number of programs may use one store at once.
//
// Calls return Win32 result codes (0 = success; see service_manager_types.h):
//   open:           5 world-writable store, or write rights asked and the store is not writable
//   openService:    1060 unknown, 123 bad name, 5 write rights asked and the record is not writable
//   createService:  1073 exists, 1072 a service of that name is marked for deletion, 87, 123, 5
// The per-service calls are on ServiceHandle (service_manager_handle.h).
//
// Thread-safety: a ServiceManager is a small immutable value; use it from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service_manager_handle.h"
#include "platform/service_manager_types.h"
#include "platform/service_store.h"

namespace platform {

struct ServiceEntry {
  ServiceConfig config;
  ServiceStatus status;
  uint32_t statusResult = 0;  // result of the status query (5 for a foreign record without state)
};

class ServiceManager {
 public:
  // OpenSCManager. root defaults to $KX_SERVICE_ROOT or the system folder.
  static uint32_t open(uint32_t access, std::optional<ServiceManager>& out,
                       const std::string& root = ServiceStore::defaultRoot(), ServiceTiming timing = {});

  // OpenService.
  uint32_t openService(std::string_view name, uint32_t access, std::optional<ServiceHandle>& out) const;

  // CreateService. For an own service config.binaryPathName is the command line to start (the
  // program path quoted when it has blanks); for a foreign record it is only stored. out may be null.
  uint32_t createService(const ServiceConfig& config, uint32_t access, std::optional<ServiceHandle>* out) const;

  // EnumServicesStatus over every record, sorted by name key.
  uint32_t listServices(std::vector<ServiceEntry>& out) const;

  const ServiceStore& store() const { return store_; }
  const ServiceTiming& timing() const { return timing_; }

 private:
  ServiceManager(ServiceStore store, ServiceTiming timing, uint32_t access)
      : store_(std::move(store)), timing_(timing), access_(access) {}

  ServiceStore store_;
  ServiceTiming timing_;
  uint32_t access_;
};

}  // namespace platform
