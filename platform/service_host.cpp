/*
 * Runs a service's main on a worker thread while the calling thread waits for a stop request or
 * for main to end. SIGTERM writes to one pipe and the finished worker to another, so a single poll
 * covers both. A stop goes through deliver to the registered handler, which normally makes main
 * return. The mutex guards the status and the handler, which both threads use.
 */
#include "platform/service_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform {
namespace {

// Global because a signal handler receives no context pointer; this is why one process can run
// only one dispatcher at a time.
int g_stopPipe[2] = {-1, -1};

// Uses only write, which is async-signal-safe, and restores errno for the code it interrupted. A
// failed write on a full pipe loses nothing, as the bytes already there wake the poll.
void onTerm(int) {
  int saved = errno;
  char b = 1;
  ssize_t ignored = ::write(g_stopPipe[1], &b, 1);
  (void)ignored;
  errno = saved;
}

void drain(int fd) {
  char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

uint32_t ServiceHost::runDispatcher(std::string_view name, const Main& main) {
  const char* envName = std::getenv(ServiceStore::kNameEnv);
  const char* envRoot = std::getenv(ServiceStore::kRootEnv);
  const char* envFd = std::getenv(ServiceStore::kLockFdEnv);
  if (!envName || !envRoot || !envFd || !ServiceStore::validName(envName)) {
    spdlog::error("service {}: not started by the service manager", name);
    return kErrorFailedServiceControllerConnect;
  }
  if (!name.empty() && ServiceStore::key(name) != ServiceStore::key(envName)) {
    spdlog::error("service {}: started as service {}", name, envName);
    return kErrorFailedServiceControllerConnect;
  }
  ServiceStore store(envRoot);
  int lockFd = -1;
  std::string_view fdText(envFd);
  auto [p, ec] = std::from_chars(fdText.data(), fdText.data() + fdText.size(), lockFd);
  // The whole text must be a number, so "7x" is refused although from_chars would read 7 from it.
  // The store then confirms that the descriptor really is this service's lock.
  if (ec != std::errc() || p != fdText.data() + fdText.size() || lockFd < 0 || !store.isServiceLockFd(envName, lockFd)) {
    spdlog::error("service {}: the liveness lock was not handed over", envName);
    return kErrorFailedServiceControllerConnect;
  }
  // Programs the service starts must not inherit the lock (they would keep the service "alive").
  ::fcntl(lockFd, F_SETFD, FD_CLOEXEC);
  ServiceHost host(store, envName);
  ::unsetenv(ServiceStore::kNameEnv);
  ::unsetenv(ServiceStore::kLockFdEnv);

  int done[2];
  // Both pipes must exist before the signal handler is installed, since it writes to one of them.
  // Non-blocking mode lets drain end on an empty pipe and keeps the handler from stalling on a
  // full one.
  if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(done, O_CLOEXEC | O_NONBLOCK) != 0) {
    int err = errno;
    spdlog::error("service {}: cannot create the control channel: {}", host.name_, std::strerror(err));
    return kErrorFailedServiceControllerConnect;
  }
  // A handler rather than a blocked signal: it works whichever thread the signal lands on,
  // including threads started before the dispatcher.
  struct sigaction sa {}, old {};
  sa.sa_handler = onTerm;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, &old);

  // Reported before the worker starts; afterwards it could overwrite a state that main had already
  // reported.
  host.setStatus(kServiceStartPending, 0, 0, 2000);
  std::thread worker([&] {
    uint32_t rc = main(host);
    if (host.status().currentState != kServiceStopped) host.setStatus(kServiceStopped, 0, rc);
    char b = 1;
    ssize_t ignored = ::write(done[1], &b, 1);
    (void)ignored;
  });
  for (;;) {
    pollfd fds[2] = {{g_stopPipe[0], POLLIN, 0}, {done[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      spdlog::error("service {}: control wait failed: {}", host.name_, std::strerror(errno));
      break;
    }
    // The end of main is checked first, so a stop that arrives together with it is dropped instead
    // of reaching a handler whose service has finished.
    if (fds[1].revents) break;
    if (fds[0].revents) {
      drain(g_stopPipe[0]);
      host.deliver(kServiceControlStop);
    }
  }
  worker.join();
  ::sigaction(SIGTERM, &old, nullptr);
  // Closed only after the join and after the old SIGTERM action is back, because the worker and
  // the signal handler write to these descriptors.
  for (int fd : {g_stopPipe[0], g_stopPipe[1], done[0], done[1]}) ::close(fd);
  g_stopPipe[0] = g_stopPipe[1] = -1;
  spdlog::info("service {}: stopped", host.name_);
  return 0;
}

void ServiceHost::deliver(uint32_t control) {
  ControlHandler handler;
  uint32_t accepted = 0;
  {
    // The handler is copied under the lock and called after it is released. It usually calls
    // setStatus, which takes the same non-recursive mutex and would otherwise deadlock.
    std::lock_guard<std::mutex> lk(mutex_);
    handler = handler_;
    accepted = status_.controlsAccepted;
  }
  if (control == kServiceControlStop && !(accepted & kServiceAcceptStop)) {
    spdlog::warn("service {}: stop request ignored, the service does not accept it now", name_);
    return;
  }
  if (handler) handler(control);
}

void ServiceHost::setControlHandler(ControlHandler handler) {
  std::lock_guard<std::mutex> lk(mutex_);
  handler_ = std::move(handler);
}

uint32_t ServiceHost::setStatus(uint32_t state, uint32_t controlsAccepted, uint32_t win32ExitCode, uint32_t waitHint) {
  if (state < kServiceStopped || state > kServicePaused) return kErrorInvalidParameter;
  // The lock also covers the file write, so reports from several threads reach the file in the
  // order they reach status_.
  std::lock_guard<std::mutex> lk(mutex_);
  ServiceStatus s;
  s.currentState = state;
  s.controlsAccepted = state == kServiceStopped ? 0 : controlsAccepted;
  s.win32ExitCode = win32ExitCode;
  s.waitHint = waitHint;
  // Repeating a state other than running advances the checkpoint and a change resets it: three
  // stop-pending reports after running give 0, 1 and 2.
  s.checkPoint = status_.currentState == state && state != kServiceRunning ? status_.checkPoint + 1 : 0;
  s.processId = static_cast<uint32_t>(::getpid());
  status_ = s;
  return store_.writeStatus(name_, s);
}

ServiceStatus ServiceHost::status() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return status_;
}

}  // namespace platform
