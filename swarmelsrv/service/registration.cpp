/*
 * Writes and removes the records through which the folder manager is found: the class, its AppID
 * and, for service use, the entry in the service manager. The switch handler chains these steps
 * and stops at the first failing one, leaving what earlier steps did in place. Service
 * installation reports failures as false plus a message, which the AppID steps turn into kEFail;
 * store errors travel as HRESULTs. Nothing is cached between calls: each step opens the store or
 * the service manager anew.
 */
#include "swarmelsrv/service/registration.h"

#include <spdlog/spdlog.h>

#include "platform/registration_store.h"
#include "platform/service_manager.h"
#include "swarmelrpc/folder_manager.h"

namespace swarmelsrv {

using swarmelrpc::hresultFromWin32;

// The log gets the text in every case, the callback only when one is set.
void Registration::say(const std::string& text) const {
  spdlog::error("{}: {}", o_.serviceName, text);
  if (o_.message) o_.message(text);
}

// True only when both the manager and the service could be opened. Any failure counts as not
// installed, which makes uninstall() succeed without doing anything and lets install() go on to
// report its own error.
bool Registration::isInstalled() const {
  std::optional<platform::ServiceManager> scm;
  if (platform::ServiceManager::open(platform::kScManagerConnect, scm, o_.storeRoot, o_.timing)) return false;
  std::optional<platform::ServiceHandle> svc;
  return scm->openService(o_.serviceName, platform::kServiceQueryConfig, svc) == 0;
}

bool Registration::install() const {
  if (isInstalled()) return true;
  std::optional<platform::ServiceManager> scm;
  if (platform::ServiceManager::open(platform::kScManagerAllAccess, scm, o_.storeRoot, o_.timing)) {
    say("Could not open Service Manager");
    return false;
  }
  platform::ServiceConfig config;
  config.name = o_.serviceName;
  config.displayName = o_.serviceName;
  // The quotes keep a program path with spaces together as one word of the command line.
  config.binaryPathName = "\"" + o_.programPath + "\"";
  config.serviceType = platform::kServiceWin32OwnProcess;
  config.startType = platform::kServiceDemandStart;
  config.errorControl = platform::kServiceErrorNormal;
  if (const uint32_t rc = scm->createService(config, platform::kServiceAllAccess, nullptr)) {
    spdlog::error("{}: creating the service failed ({})", o_.serviceName, rc);
    say("Could not start service");
    return false;
  }
  return true;
}

bool Registration::uninstall() const {
  if (!isInstalled()) return true;
  std::optional<platform::ServiceManager> scm;
  if (platform::ServiceManager::open(platform::kScManagerConnect, scm, o_.storeRoot, o_.timing)) {
    say("Could not open Service Manager");
    return false;
  }
  std::optional<platform::ServiceHandle> svc;
  if (scm->openService(o_.serviceName, platform::kServiceStop | platform::kServiceDelete | platform::kServiceQueryStatus,
                       svc)) {
    say("Could not open service");
    return false;
  }
  platform::ServiceStatus status;
  const uint32_t rc = svc->control(platform::kServiceControlStop, status);
  // Two refusals are as good as a stop: the service is not running, or it is already stopping and
  // therefore takes no control. Any other failure is reported, but the deletion below is still
  // tried.
  if (rc != 0 && rc != platform::kErrorServiceNotActive &&
      !(rc == platform::kErrorServiceCannotAcceptCtrl && status.currentState == platform::kServiceStopPending))
    say("Could not stop service");
  const uint32_t removed = svc->remove();
  // A service already marked for deletion counts as removed, so repeating an uninstall does not
  // fail.
  if (removed != 0 && removed != platform::kErrorServiceMarkedForDelete) {
    spdlog::error("{}: deleting the service failed ({})", o_.serviceName, removed);
    say("Could not delete service");
    return false;
  }
  return true;
}

// The old service goes first, so that the records are not rewritten under an installed one. The
// AppID is then written without a service name, and the name is added only in service mode; that
// name is what makes ServiceModule::main choose the service path.
HRESULT Registration::registerAppId(bool service) const {
  if (!uninstall()) return swarmelrpc::kEFail;
  platform::RegistrationStore reg(o_.storeRoot);
  if (const uint32_t rc = reg.registerAppId(swarmelrpc::kAppIdFolderManager, std::nullopt)) return hresultFromWin32(rc);
  if (!service) return 0;
  if (const uint32_t rc = reg.registerAppId(swarmelrpc::kAppIdFolderManager, o_.serviceName))
    return hresultFromWin32(rc);
  return install() ? 0 : swarmelrpc::kEFail;
}

HRESULT Registration::registerServer() const {
  platform::RegistrationStore reg(o_.storeRoot);
  return hresultFromWin32(reg.registerClass(swarmelrpc::kClsidFolderManager, "\"" + o_.programPath + "\"",
                                            swarmelrpc::kAppIdFolderManager));
}

HRESULT Registration::unregisterServer() const {
  const uint32_t rc = platform::RegistrationStore(o_.storeRoot).unregisterClass(swarmelrpc::kClsidFolderManager);
  return rc == platform::kErrorFileNotFound || rc == platform::kErrorPathNotFound ? 0 : hresultFromWin32(rc);
}

HRESULT Registration::unregisterAppId() const {
  if (!uninstall()) return swarmelrpc::kEFail;
  const uint32_t rc = platform::RegistrationStore(o_.storeRoot).unregisterAppId(swarmelrpc::kAppIdFolderManager);
  return rc == platform::kErrorFileNotFound || rc == platform::kErrorPathNotFound ? 0 : hresultFromWin32(rc);
}

// Only negative results are failures, hence the test for hr < 0 before the second step. Removal
// takes the class before the AppID it refers to; registration writes them in the opposite order.
HRESULT Registration::runSwitch(ModuleSwitch sw) const {
  switch (sw) {
    case ModuleSwitch::kUnregServer:
    case ModuleSwitch::kUnregServerPerUser: {
      const HRESULT hr = unregisterServer();
      return hr < 0 ? hr : unregisterAppId();
    }
    case ModuleSwitch::kRegServer:
    case ModuleSwitch::kRegServerPerUser:
    case ModuleSwitch::kService: {
      const HRESULT hr = registerAppId(sw == ModuleSwitch::kService);
      return hr < 0 ? hr : registerServer();
    }
    case ModuleSwitch::kNone:
      break;
  }
  return 0;
}

}  // namespace swarmelsrv
