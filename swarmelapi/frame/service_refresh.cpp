/*
 * Asks the service manager to stop the transfer service, waits for the stopped state and then
 * pauses, whatever the outcome. stop_and_wait returns the code of the first step that fails, and
 * stop_outdated_service turns it into a note unless the service was missing or not running.
 */
#include "swarmelapi/frame/service_refresh.h"

#include <chrono>
#include <optional>
#include <thread>

#include "platform/service_manager.h"
#include "swarmelapi/frame/api_timing.h"

namespace swarmelapi {

namespace {

uint32_t stop_and_wait() {
  std::optional<platform::ServiceManager> scm;
  if (uint32_t rc = platform::ServiceManager::open(platform::kScManagerConnect, scm)) return rc;
  std::optional<platform::ServiceHandle> service;
  // The stop right is for the control below, the query right for the wait that reads the state.
  if (uint32_t rc = scm->openService(kServiceName, platform::kServiceStop | platform::kServiceQueryStatus, service))
    return rc;
  platform::ServiceStatus status;
  if (uint32_t rc = service->control(platform::kServiceControlStop, status)) return rc;
  return service->waitForState(platform::kServiceStopped, api_timing().service_stop_wait_ms, status);
}

}  // namespace

void stop_outdated_service(std::vector<std::string>& notes) {
  uint32_t rc = stop_and_wait();
  if (rc != 0 && rc != platform::kErrorServiceNotActive && rc != platform::kErrorServiceDoesNotExist)
    notes.push_back("stop of the outdated " + std::string(kServiceName) + " failed (" + std::to_string(rc) + ").\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(api_timing().after_service_stop_ms));
}

}  // namespace swarmelapi
