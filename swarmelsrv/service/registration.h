// Registration of the folder manager's class and of the service in the service manager's store
// (one store for the machine: the per-user switches use it too, there is no per-user store).
//
// Contract (results are HRESULTs, 0 for success):
//  - registerAppId(service): uninstalls an installed service first (its failure fails the
//    registration with kEFail), writes the AppID record without LocalService, and with service
//    true writes LocalService = the service name and installs the service (nothing happens when
//    one is installed; failure -> kEFail). Store errors as HRESULTs of their Win32 codes.
//  - registerServer(): the class record: LocalServer = the quoted program path, AppID.
//  - unregisterServer(): removes the class record; unregisterAppId(): uninstalls the service,
//    then removes the AppID record. A record that is already gone is no failure.
//  - runSwitch(sw): what the module does for a switch of its command line (UnregServer:
//    unregisterServer then unregisterAppId; RegServer and RegServerPerUser: registerAppId(false)
//    then registerServer; Service: registerAppId(true) then registerServer).
// Failures the installer would show in a message box go to options.message with the fallback
// texts ("Could not open Service Manager", "Could not start service", "Could not open service",
// "Could not delete service", "Could not stop service").
//
// Thread-safety: one registration at a time per store (the store serialises its records).
#pragma once

#include <functional>
#include <string>

#include "platform/service_manager_types.h"
#include "swarmelrpc/hresult.h"
#include "swarmelsrv/service/command_line.h"

namespace swarmelsrv {

using swarmelrpc::HRESULT;

struct RegistrationOptions {
  std::string storeRoot;
  std::string programPath;
  std::string serviceName = "swarmelsrv";
  platform::ServiceTiming timing;
  std::function<void(const std::string& text)> message;
};

class Registration {
 public:
  explicit Registration(RegistrationOptions options) : o_(std::move(options)) {}

  HRESULT registerAppId(bool service) const;
  HRESULT registerServer() const;
  HRESULT unregisterServer() const;
  HRESULT unregisterAppId() const;
  HRESULT runSwitch(ModuleSwitch sw) const;

  bool isInstalled() const;
  bool install() const;
  bool uninstall() const;

 private:
  void say(const std::string& text) const;

  RegistrationOptions o_;
};

}  // namespace swarmelsrv
