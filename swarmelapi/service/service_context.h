// The process-wide setting of the interface objects: their time-outs, where the service is
// registered, the restart log, the activation and the registry of owner threads.
//
// Contract:
//  - service_context() is the library's one context: created on first use with the timing
//    file's values (corvane_initialize_ex reads them again), never destroyed
//    (objects still registered at exit are not released; threads may outlive static
//    destruction). Tests make contexts of their own.
//  - store(): the service manager's store (store_root, or $KX_SERVICE_ROOT / the system folder
//    read at each call when store_root is empty).
//  - activate(out): the activation of the folder manager's class (activator when set, else the
//    registered class through swarmelrpc::createFolderManager, waiting timing.activation_wait_ms
//    for a started server). S_OK with out set, or the HRESULT of the failure.
//  - p2p_config(): the settings file SetTempDirectory rewrites (p2p_config_path when set).
//
// Thread-safety: the fields are written only while no interface object is in use (start-up,
// a test's set-up) and read by any thread afterwards; the registry locks itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/service_manager_types.h"
#include "swarmelapi/service/interface_registry.h"
#include "swarmelrpc/folder_manager.h"

namespace swarmelapi {

using swarmelrpc::HRESULT;

inline constexpr uint32_t kActivationAttempts = 10;
inline constexpr uint32_t kReadinessPolls = 123;
inline constexpr uint32_t kStopPolls = 123;

// Time-outs of the service connection (defaults are the production values; the frame reads
// the [swarmelapi] keys of the timing file over them, with the same names).
struct ConnectionTiming {
  uint32_t activation_retry_ms = 1000;     // pause after a failed activation
  uint32_t readiness_poll_ms = 1000;       // pause after a GetLastChange that is not 0
  uint32_t stop_poll_ms = 200;             // pause before each status query of a stop
  uint32_t after_stopped_ms = 1000;        // pause once the service reports STOPPED
  uint32_t activation_wait_ms = 120000;    // an activation's wait for a started server to listen
};

// The defaults with the [swarmelapi] keys of the timing file ($KX_TIMING_FILE) over them.
ConnectionTiming connection_timing_from_file();

using Activator = std::function<HRESULT(std::unique_ptr<swarmelrpc::IFolderManager>& out)>;

class ServiceContext {
 public:
  ConnectionTiming timing;
  std::string store_root;
  std::string service_name = "swarmelsrv";
  std::string restart_log_path;  // empty: the restart runs without its line
  std::string p2p_config_path;   // empty: "appdata/conf/p2pconfig.xml" of the library folder
  platform::ServiceTiming manager_timing;
  Activator activator;
  InterfaceRegistry registry;

  std::string store() const;
  HRESULT activate(std::unique_ptr<swarmelrpc::IFolderManager>& out) const;
  std::string p2p_config() const;
};

ServiceContext& service_context();

}  // namespace swarmelapi
