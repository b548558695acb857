#include "kestrix/ui/settings/service_restart.h"

#include <atomic>
#include <optional>
#include <thread>

#include "kestrix/common/log.h"
#include "platform/service_manager.h"

namespace {

std::atomic<int> gPending{0};

uint32_t Note(const std::string& what, const std::string& name, uint32_t rc) {
  kxlog()->info("restart of service {}: {} gave ({}){}", name, what, rc, platform::serviceErrorText(rc));
  return rc;
}

}  // namespace

uint32_t RestartService(const std::string& name, const std::string& root, uint32_t stopWaitMs) {
  // The stop's budget covers the whole stop: the service leaving RUNNING after the control, and
  // its process going after it reported STOPPED, which the start waits for. The manager's default
  // moment for either is too short on a loaded machine, and the start then finds the old
  // process still there (1056): the service stayed stopped.
  platform::ServiceTiming timing;
  timing.controlWaitMs = stopWaitMs;
  std::optional<platform::ServiceManager> scm;
  if (uint32_t rc = platform::ServiceManager::open(platform::kScManagerConnect, scm, root, timing))
    return Note("opening the service store", name, rc);
  std::optional<platform::ServiceHandle> service;
  const uint32_t access = platform::kServiceStart | platform::kServiceStop | platform::kServiceQueryStatus;
  if (uint32_t rc = scm->openService(name, access, service)) {
    if (rc == platform::kErrorServiceDoesNotExist) return rc;  // nothing to restart
    return Note("opening", name, rc);
  }
  platform::ServiceStatus status;
  uint32_t rc = service->control(platform::kServiceControlStop, status);
  if (rc == 0) {
    rc = service->waitForState(platform::kServiceStopped, stopWaitMs, status);
    if (rc != 0) Note("waiting for the stop", name, rc);
  } else if (rc != platform::kErrorServiceNotActive) {
    Note("stop", name, rc);
  }
  // Started whatever the stop gave, as the two commands ran independently.
  rc = service->start();
  if (rc != 0) return Note("start", name, rc);
  return 0;
}

void StartServiceRestart(const std::string& name, uint32_t stopWaitMs) {
  const std::string root = platform::ServiceStore::defaultRoot();
  ++gPending;
  std::thread([name, root, stopWaitMs] {
    RestartService(name, root, stopWaitMs);
    --gPending;
  }).detach();
}

int PendingServiceRestarts() { return gPending.load(); }
