/*
 * Manages the service records of the engine and of its predecessor through the platform's service
 * manager. Before a record is trusted or an old one deleted, its program path is compared with the
 * one expected in this install tree. Registration is left to the engine program itself, run with a
 * switch and waited for. Starting and stopping send one request and then poll the state until it
 * leaves pending or a time limit passes. The limits and poll intervals come from downloadTiming(),
 * and the functions block the calling thread while they wait.
 */
#include "kestrix/download/engine/service_control.h"

#include <chrono>
#include <optional>
#include <thread>

#include "kestrix/common/error_text.h"
#include "kestrix/common/log.h"
#include "kestrix/download/base/clock.h"
#include "kestrix/download/base/download_timing.h"
#include "kestrix/download/engine/engine_home.h"
#include "platform/folded_path.h"
#include "platform/process.h"
#include "platform/registration_store.h"
#include "platform/service_manager.h"

namespace kcore {

namespace {

// A service record's configuration is read into a buffer of this size.
constexpr uint32_t kConfigBufferBytes = 4096;

void sleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Every manager here is opened this way, so control requests share the configured wait limit.
uint32_t openManager(uint32_t access, std::optional<platform::ServiceManager>& out) {
  platform::ServiceTiming timing;
  timing.controlWaitMs = downloadTiming().service_control_wait_ms;
  return platform::ServiceManager::open(access, out, platform::ServiceStore::defaultRoot(), timing);
}

// The manager is local and gone on return, so the handle given back has to work without it.
uint32_t openService(uint32_t managerAccess, uint32_t serviceAccess, std::optional<platform::ServiceHandle>& out) {
  std::optional<platform::ServiceManager> scm;
  if (const uint32_t rc = openManager(managerAccess, scm); rc != 0) return rc;
  return scm->openService(kEngineServiceName, serviceAccess, out);
}

// This text is for the log only. The process is started from an argument list, so these quotes are
// never parsed.
std::string commandLine(const std::string& program, const char* option) {
  return "\"" + program + "\" " + option;
}

// Runs the engine program with one switch and waits for it without a limit. `announce` logs
// "[cmd]:ok" once the process exists (the re-registration does).
bool runEngineProgram(const char* option, bool announce) {
  const std::string program = EngineHomeFolder() + kEngineProgram;
  const std::string line = commandLine(program, option);
  pid_t pid = 0;
  if (const uint32_t rc = platform::spawnProcess({program, option}, {}, pid); rc != 0) {
    kxlog()->error("[{}]:fail:{}:{}", line, rc, GetErrorText(int(rc)));
    return false;
  }
  if (announce) kxlog()->info("[{}]:ok", line);
  // The program has to finish before its result counts, so a program that hangs also holds the
  // caller here.
  platform::ProcessExit exit;
  if (const uint32_t rc = platform::waitProcess(pid, platform::kInfinite, exit); rc != 0) {
    kxlog()->error("[{}]:fail:{}:{}", line, rc, GetErrorText(int(rc)));
    return false;
  }
  // Tested before the exit code, because after a signal the code field holds the signal's number.
  if (exit.signalled) {
    kxlog()->error("[{}]:ended by signal {}", line, exit.code);
    return false;
  }
  if (exit.code != 0) {
    kxlog()->error("[{}]:exit code {}", line, exit.code);
    return false;
  }
  return true;
}

// The record names a program that is not ours: take it out without running that program.
void removeForeignRegistration(const platform::ServiceHandle& service, const std::string& program) {
  kxlog()->warn("{} is registered with another program {}: removed without running it", kEngineServiceName,
                program);
  // Each step below runs even if the one before failed, so that as much of the registration as
  // possible is removed. A service that is not running counts as stopped, and a class or
  // application id that is not there counts as removed.
  platform::ServiceStatus status;
  if (const uint32_t rc = service.control(platform::kServiceControlStop, status);
      rc != 0 && rc != platform::kErrorServiceNotActive)
    kxlog()->warn("stop {} fail:{}", kEngineServiceName, rc);
  if (const uint32_t rc = service.remove(); rc != 0) kxlog()->error("delete {} fail:{}", kEngineServiceName, rc);
  platform::RegistrationStore registrations;
  if (const uint32_t rc = registrations.unregisterClass(kEngineClassId); rc != 0 && rc != platform::kErrorFileNotFound)
    kxlog()->error("remove class {} fail:{}", kEngineClassId, rc);
  if (const uint32_t rc = registrations.unregisterAppId(kEngineAppId); rc != 0 && rc != platform::kErrorFileNotFound)
    kxlog()->error("remove appid {} fail:{}", kEngineAppId, rc);
}

bool deleteOldService(const platform::ServiceHandle& service) {
  if (const uint32_t rc = service.remove(); rc != 0) {
    kxlog()->error("delete {} fail:{}", kOldServiceName, rc);
    return false;
  }
  return true;
}

}  // namespace

// True only when the old record was deleted. False also covers the ordinary cases of no such
// service or a record that belongs to another program, so it does not by itself mean an error.
bool RemoveOldService() {
  std::optional<platform::ServiceManager> scm;
  if (openManager(platform::kScManagerAllAccess, scm) != 0) return false;
  std::optional<platform::ServiceHandle> service;
  if (scm->openService(kOldServiceName, platform::kServiceAllAccess, service) != 0) return false;
  platform::ServiceConfig config;
  if (service->queryConfig(config, kConfigBufferBytes) != 0) return false;
  // A record of the same name with another program is left untouched here, whereas CheckP2pService
  // removes such a record.
  if (!platform::equalFoldedAZ(config.binaryPathName, ExpectedProgramPath(kOldServiceProgram))) return false;
  platform::ServiceStatus status;
  // The stop must be accepted before anything is deleted; a refused request leaves the record in
  // place.
  if (const uint32_t rc = service->control(platform::kServiceControlStop, status); rc != 0) {
    kxlog()->info("stop {} fail:{}", kOldServiceName, rc);
    return false;
  }
  // Only a service that is still stopping needs the wait; with any other state the record is
  // deleted at once.
  if (status.currentState != platform::kServiceStopPending) return deleteOldService(*service);
  const DownloadTiming& timing = downloadTiming();
  // Each round queries, sleeps and then judges the state it read before the sleep, so deletion
  // comes one interval after the service was seen to have left the stopping state. With
  // old_service_queries at 3, two rounds sleep and the third query ends the wait without deleting.
  // A limit of 0 ends it at the first query, like 1.
  for (uint32_t query = 1;; ++query) {
    if (service->queryStatus(status) != 0) return false;
    if (query >= timing.old_service_queries) {
      kxlog()->info("{} is still stopping, not deleted", kOldServiceName);
      return false;
    }
    sleepMs(timing.old_service_poll_ms);
    if (status.currentState != platform::kServiceStopPending) return deleteOldService(*service);
  }
}

// Gives true when the record already names our program or when registration has just succeeded. On
// false, message holds the text for the caller; on true it is left as it was.
bool CheckP2pService(std::string& message) {
  kxlog()->info("Start Check tarnelservice.");
  std::optional<platform::ServiceHandle> service;
  // Full access, because the same handle may have to stop and delete the record further down.
  if (openService(platform::kScManagerAllAccess, platform::kServiceAllAccess, service) == 0) {
    platform::ServiceConfig config;
    if (const uint32_t rc = service->queryConfig(config, kConfigBufferBytes); rc != 0) {
      kxlog()->error("query {} config fail:{}", kEngineServiceName, rc);
      message = kRegistryFailMessage;
      kxlog()->error("{}", message);
      return false;
    }
    // Both sides carry the quotes, so a record with the right path but no quotes counts as another
    // program.
    if (platform::equalFoldedAZ(config.binaryPathName, ExpectedProgramPath(kEngineProgram))) {
      kxlog()->info("has Registry tarnelservice.");
      return true;
    }
    // Our program is not registered in this same call. Once the record is gone, a later call finds
    // none and takes the registration path below.
    removeForeignRegistration(*service, config.binaryPathName);
    message = kRestartMessage;
    return false;
  }
  // The second switch is tried only after the first succeeded, and both must exit with code 0.
  if (!runEngineProgram("-RegServer", false) || !runEngineProgram("-Service", false)) {
    message = kRegistryFailMessage;
    kxlog()->error("{}", message);
    return false;
  }
  kxlog()->info("Registry swarmelsrv Success.");
  return true;
}

// Returns 0 only once the service is seen running; otherwise the error of the failed call, or
// kErrorServiceStartHang. Asks for no more access than starting and querying need.
uint32_t StartP2pService() {
  std::optional<platform::ServiceHandle> service;
  if (const uint32_t rc = openService(platform::kScManagerConnect,
                                      platform::kServiceStart | platform::kServiceQueryStatus, service);
      rc != 0)
    return rc;
  // A refused start is returned unchanged and nothing is waited for.
  if (const uint32_t rc = service->start(); rc != 0) return rc;
  const DownloadTiming& timing = downloadTiming();
  const uint64_t began = TickMs();
  // The first look comes after one poll interval, which gives the service time to get going.
  sleepMs(timing.service_start_poll_ms);
  platform::ServiceStatus status;
  if (const uint32_t rc = service->queryStatus(status); rc != 0) return rc;
  while (status.currentState == platform::kServiceStartPending) {
    // The limit is tested before each further sleep, so the wait can run past it by about one
    // interval. With a limit of 1000 ms and a poll of 300 ms, the state is read near 300, 600, 900
    // and 1200 ms, and only after the last does the call give up.
    if (TickMs() - began > timing.service_start_wait_ms) return kErrorServiceStartHang;
    sleepMs(timing.service_start_poll_ms);
    if (const uint32_t rc = service->queryStatus(status); rc != 0) return rc;
  }
  // A service that left start-pending without running, such as one that stopped again, gets the
  // same code as a time-out.
  return status.currentState == platform::kServiceRunning ? 0 : kErrorServiceStartHang;
}

// Mirrors StartP2pService for stopping: one request, then polling under its own limit and
// interval.
uint32_t StopP2pService() {
  std::optional<platform::ServiceHandle> service;
  if (const uint32_t rc = openService(platform::kScManagerConnect,
                                      platform::kServiceStop | platform::kServiceQueryStatus, service);
      rc != 0)
    return rc;
  platform::ServiceStatus status;
  // A refused request ends the call with its own code, so a service that is not active is reported
  // as an error and not as success.
  if (const uint32_t rc = service->control(platform::kServiceControlStop, status); rc != 0) return rc;
  const DownloadTiming& timing = downloadTiming();
  const uint64_t began = TickMs();
  sleepMs(timing.service_stop_poll_ms);
  if (const uint32_t rc = service->queryStatus(status); rc != 0) return rc;
  while (status.currentState == platform::kServiceStopPending) {
    // Still stopping at the limit gives kErrorTimeout, which the caller can tell from the code for
    // a wrong final state below.
    if (TickMs() - began > timing.service_stop_wait_ms) return kErrorTimeout;
    sleepMs(timing.service_stop_poll_ms);
    if (const uint32_t rc = service->queryStatus(status); rc != 0) return rc;
  }
  // Reached once the state is no longer stop-pending; a service that is running again, for
  // example, is not reported as stopped.
  return status.currentState == platform::kServiceStopped ? 0 : kErrorServiceCannotAcceptCtrl;
}

// Runs just the first of the two switches that CheckP2pService uses, without looking at the
// service record. Its success is logged when the process starts, so a later failure line can
// follow an ok line.
bool RegisterEngineAgain() {
  if (runEngineProgram("-RegServer", true)) return true;
  kxlog()->error("registry p2psrv fail.");
  return false;
}

}  // namespace kcore
