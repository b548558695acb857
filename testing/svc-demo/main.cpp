// A service program for tests of the service manager. It reports START_PENDING, then RUNNING
// accepting stop; on the stop control it reports STOP_PENDING and ends with STOPPED.
//   --ignore-term        accept stop but never act on it (only a hard stop ends it)
//   --start-delay-ms N   stay START_PENDING for N ms before RUNNING
//   --stop-delay-ms N    stay STOP_PENDING for N ms before STOPPED
//   --exit-code N        exit code reported with STOPPED
//   --exit-delay-ms N    after STOPPED, keep the process (and its hold on the service) N ms more
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/service_host.h"

namespace {

struct Options {
  bool ignoreTerm = false;
  unsigned startDelayMs = 0;
  unsigned stopDelayMs = 0;
  unsigned exitCode = 0;
  unsigned exitDelayMs = 0;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto number = [&](unsigned& out) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      unsigned long v = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0') return false;
      out = static_cast<unsigned>(v);
      return true;
    };
    if (a == "--ignore-term") {
      o.ignoreTerm = true;
    } else if (a == "--start-delay-ms") {
      if (!number(o.startDelayMs)) return false;
    } else if (a == "--stop-delay-ms") {
      if (!number(o.stopDelayMs)) return false;
    } else if (a == "--exit-code") {
      if (!number(o.exitCode)) return false;
    } else if (a == "--exit-delay-ms") {
      if (!number(o.exitDelayMs)) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, opt)) {
    std::fprintf(stderr,
                 "usage: svc-demo [--ignore-term] [--start-delay-ms N] [--stop-delay-ms N] [--exit-code N] "
                 "[--exit-delay-ms N]\n");
    return 2;
  }
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  uint32_t rc = platform::ServiceHost::runDispatcher("", [&](platform::ServiceHost& host) -> uint32_t {
    host.setControlHandler([&](uint32_t control) {
      if (control != platform::kServiceControlStop || opt.ignoreTerm) return;
      host.setStatus(platform::kServiceStopPending, 0, 0, opt.stopDelayMs + 1000);
      std::lock_guard<std::mutex> lk(m);
      stop = true;
      cv.notify_all();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(opt.startDelayMs));
    host.setStatus(platform::kServiceRunning, platform::kServiceAcceptStop);
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return stop; });
    lk.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(opt.stopDelayMs));
    return opt.exitCode;
  });
  if (rc != 0) {
    std::fprintf(stderr, "svc-demo: cannot run as a service (%u)\n", rc);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(opt.exitDelayMs));
  return 0;
}
