// fake-swarmelsrv: a stand-in for the transfer service program in tests of its control. Copied
// into an install tree as "tarnelservice/swarmelsrv", it keeps the program's command-line
// contract without any engine behind it:
//   -RegServer    registers the engine's class (LocalServer = its own quoted path) and AppID
//                 without LocalService; a service record "swarmelsrv" is deleted first
//   -Service      registers as above with LocalService "swarmelsrv" and creates that service
//                 record (own process, its own quoted path) unless it exists
//   -UnRegServer  deletes the service record and both registrations
//   (nothing)     runs as a service (of whatever name the manager started it as): RUNNING
//                 accepting stop; on the stop control STOP_PENDING, then STOPPED
// A leading '/' works like '-', and the switch's case is ignored. Every switch run first appends
// its switch to "<own path>.calls", so a test sees what ran and in which order.
// FAKE_SWARMELSRV_FAIL=<Switch> makes that switch end with exit code 1 before it registers
// anything; <Switch>:signal ends it by SIGKILL instead. The service run reads
// FAKE_SWARMELSRV_START_DELAY_MS (stay START_PENDING that long first),
// FAKE_SWARMELSRV_STOP_DELAY_MS (stay STOP_PENDING that long after the stop control),
// FAKE_SWARMELSRV_STOP_TAKE_MS (stay RUNNING that long after the stop control, as a service whose
// status write waits for a busy disk) and FAKE_SWARMELSRV_IGNORE_STOP=1 (take the stop control
// and go on RUNNING).
#include <signal.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/folded_path.h"
#include "platform/paths.h"
#include "platform/registration_store.h"
#include "platform/service_host.h"
#include "platform/service_manager.h"

namespace {

const char* const kService = "swarmelsrv";
const char* const kClassId = "{3B7E91C4-2D5A-4F08-9C61-E4A07B2D58F3}";
const char* const kAppId = "{3B7E91C4-2D5A-4F0A-9C61-E4A07B2D58F3}";

std::string quotedSelf() { return "\"" + platform::programPath() + "\""; }

void deleteService() {
  std::optional<platform::ServiceManager> scm;
  if (platform::ServiceManager::open(platform::kScManagerAllAccess, scm) != 0) return;
  std::optional<platform::ServiceHandle> service;
  if (scm->openService(kService, platform::kServiceAllAccess, service) != 0) return;
  platform::ServiceStatus status;
  service->control(platform::kServiceControlStop, status);
  service->remove();
}

int registerServer(bool asService) {
  platform::RegistrationStore reg;
  if (reg.registerClass(kClassId, quotedSelf(), kAppId) != 0) return 3;
  if (!asService) {
    deleteService();
    return reg.registerAppId(kAppId, std::nullopt) == 0 ? 0 : 3;
  }
  if (reg.registerAppId(kAppId, std::string(kService)) != 0) return 3;
  std::optional<platform::ServiceManager> scm;
  if (platform::ServiceManager::open(platform::kScManagerAllAccess, scm) != 0) return 4;
  platform::ServiceConfig config;
  config.name = kService;
  config.displayName = kService;
  config.binaryPathName = quotedSelf();
  const uint32_t rc = scm->createService(config, platform::kServiceAllAccess, nullptr);
  return rc == 0 || rc == platform::kErrorServiceExists ? 0 : 4;
}

int unregisterServer() {
  deleteService();
  platform::RegistrationStore reg;
  reg.unregisterClass(kClassId);
  reg.unregisterAppId(kAppId);
  return 0;
}

unsigned envMs(const char* name) {
  const char* v = std::getenv(name);
  return v ? unsigned(std::strtoul(v, nullptr, 10)) : 0;
}

int runService() {
  const unsigned startDelayMs = envMs("FAKE_SWARMELSRV_START_DELAY_MS");
  const unsigned stopDelayMs = envMs("FAKE_SWARMELSRV_STOP_DELAY_MS");
  const unsigned stopTakeMs = envMs("FAKE_SWARMELSRV_STOP_TAKE_MS");
  const bool ignoreStop = envMs("FAKE_SWARMELSRV_IGNORE_STOP") != 0;
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  const uint32_t rc = platform::ServiceHost::runDispatcher("", [&](platform::ServiceHost& host) -> uint32_t {
    host.setControlHandler([&](uint32_t control) {
      if (control != platform::kServiceControlStop || ignoreStop) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(stopTakeMs));
      host.setStatus(platform::kServiceStopPending, 0, 0, stopDelayMs + 1000);
      std::lock_guard<std::mutex> lock(m);
      stop = true;
      cv.notify_all();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(startDelayMs));
    host.setStatus(platform::kServiceRunning, platform::kServiceAcceptStop);
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return stop; });
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(stopDelayMs));
    return 0;
  });
  if (rc != 0) {
    std::fprintf(stderr, "fake-swarmelsrv: not started as the service (%u)\n", rc);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Whoever runs a switch reads its own output on stdout: the store's log lines go to stderr.
  spdlog::set_default_logger(spdlog::stderr_logger_mt("fake-swarmelsrv"));
  if (argc == 1) return runService();
  std::string word = argv[1];
  if (argc != 2 || word.empty() || (word[0] != '-' && word[0] != '/')) {
    std::fprintf(stderr, "usage: fake-swarmelsrv [-RegServer|-Service|-UnRegServer]\n");
    return 2;
  }
  word.erase(0, 1);
  const char* known[] = {"RegServer", "Service", "UnRegServer"};
  const char* which = nullptr;
  for (const char* k : known)
    if (platform::equalFoldedAZ(word, k)) which = k;
  if (!which) return 2;
  std::ofstream(platform::programPath() + ".calls", std::ios::app) << which << "\n";
  if (const char* fail = std::getenv("FAKE_SWARMELSRV_FAIL")) {
    const std::string f = fail;
    if (f == which) return 1;
    if (f == std::string(which) + ":signal") ::raise(SIGKILL);
  }
  if (std::string(which) == "UnRegServer") return unregisterServer();
  return registerServer(std::string(which) == "Service");
}
