/*
 * Serves the folder manager over RPC, either as a service under the service manager or as a local
 * server that ends once it has been idle long enough. The AppID record decides which. Both modes
 * meet in run(), which listens, starts the server, blocks until asked to quit and then takes
 * everything down in order. Stop controls and the idle monitor ask through one eventfd; a local
 * server also listens for SIGTERM and SIGINT through a pipe.
 */
#include "swarmelsrv/service/service_module.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/registration_store.h"

namespace swarmelsrv {
namespace {

// Global because a signal handler receives no object; -1 while no wait is watching signals.
int g_signalPipe[2] = {-1, -1};

// Does no more than write(), which is allowed in a signal handler, and restores errno for the code
// it interrupted. The pipe is non-blocking, so a full one cannot hang the handler, and the bytes
// already in it wake the wait anyway.
void onQuitSignal(int) {
  const int saved = errno;
  const char b = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &b, 1);
  errno = saved;
}

constexpr uint32_t kAcceptedAsService =
    platform::kServiceAcceptStop | platform::kServiceAcceptShutdown | platform::kServiceAcceptPreshutdown;

}  // namespace

ServiceModule::ServiceModule(EngineControl& control, swarmelrpc::IFolderManager& impl, ModuleOptions options)
    : control_(control), impl_(impl), options_(std::move(options)) {
  quitFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ServiceModule::~ServiceModule() {
  if (quitFd_ >= 0) ::close(quitFd_);
}

// The eventfd is not read back, so it stays readable: a request made before waitForQuit() begins
// is kept, and repeated requests do no harm.
void ServiceModule::requestQuit() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(quitFd_, &one, sizeof one);
}

HRESULT ServiceModule::main(std::string_view line) {
  const ModuleSwitch sw = parseModuleSwitch(line);
  if (sw != ModuleSwitch::kNone) return Registration(options_.registration).runSwitch(sw);
  platform::RegistrationStore reg(options_.registration.storeRoot);
  platform::AppIdRegistration app;
  const uint32_t rc = reg.readAppId(swarmelrpc::kAppIdFolderManager, app);
  // A missing record is no error, as the program may run unregistered; other read failures end the
  // start because the mode cannot be decided.
  if (rc != 0 && rc != platform::kErrorFileNotFound && rc != platform::kErrorPathNotFound) {
    spdlog::error("swarmelsrv: cannot read the AppID record ({})", rc);
    return swarmelrpc::hresultFromWin32(rc);
  }
  return app.localService ? runAsService() : runLocalServer();
}

HRESULT ServiceModule::runLocalServer() { return run(true, nullptr); }

HRESULT ServiceModule::runAsService() {
  // Filled inside the callback and read after the dispatcher has returned. A dispatcher error
  // takes precedence over it.
  uint32_t result = 0;
  const uint32_t rc = platform::ServiceHost::runDispatcher(
      options_.registration.serviceName, [&](platform::ServiceHost& host) -> uint32_t {
        host.setControlHandler([&](uint32_t control) {
          if (control == platform::kServiceControlStop || control == platform::kServiceControlShutdown) {
            // The pending stop is reported before the wait is released, and its time allowance
            // covers the pause at the end of run(): a pause of 1000 ms gives 3000.
            host.setStatus(platform::kServiceStopPending, 0, 0, options_.shutdownPauseMs + 2000);
            requestQuit();
          } else if (control != platform::kServiceControlPause && control != platform::kServiceControlContinue &&
                     control != platform::kServiceControlInterrogate) {
            spdlog::warn("{}: Bad service request", options_.registration.serviceName);
          }
        });
        result = static_cast<uint32_t>(run(false, &host));
        spdlog::info("{}: Service stopped", options_.registration.serviceName);
        return result;
      });
  if (rc != 0) return swarmelrpc::hresultFromWin32(rc);
  return static_cast<HRESULT>(result);
}

// Wakes the monitor on every change, since while clients are connected it sleeps without a
// deadline.
void ServiceModule::connectionsChanged(size_t live) {
  std::lock_guard<std::mutex> lk(mutex_);
  idle_ = live == 0;
  if (idle_) idleSince_ = std::chrono::steady_clock::now();
  cv_.notify_all();
}

// Everything is tested again after each wake-up, so spurious ones do no harm and a new connection
// cancels the countdown. With a timeout of 5000 ms, a server idle from second 0 that has a client
// from second 3 to second 4 quits at second 9.
void ServiceModule::monitor() {
  std::unique_lock<std::mutex> lk(mutex_);
  while (!monitorEnd_) {
    if (!idle_) {
      cv_.wait(lk);
      continue;
    }
    const auto due = idleSince_ + std::chrono::milliseconds(options_.shutdownTimeoutMs);
    if (std::chrono::steady_clock::now() >= due) {
      monitorEnd_ = true;
      lk.unlock();
      requestQuit();
      return;
    }
    cv_.wait_until(lk, due);
  }
}

void ServiceModule::waitForQuit(bool watchSignals) {
  struct sigaction sa {}, oldTerm {}, oldInt {};
  if (watchSignals && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    sa.sa_handler = onQuitSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, &oldTerm);
    ::sigaction(SIGINT, &sa, &oldInt);
  } else {
    watchSignals = false;
  }
  for (;;) {
    // poll() skips a negative descriptor, so the second entry is inert when signals are not
    // watched.
    pollfd fds[2] = {{quitFd_, POLLIN, 0}, {watchSignals ? g_signalPipe[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      // SA_RESTART does not cover poll(); the next round finds the byte the handler wrote.
      if (errno == EINTR) continue;
      spdlog::error("swarmelsrv: the wait for the end failed: {}", std::strerror(errno));
      break;
    }
    if (fds[1].revents) spdlog::info("swarmelsrv: ended by a signal");
    if (fds[0].revents || fds[1].revents) break;
  }
  // The old handlers come back before the pipe is closed, so that a late signal does not write to
  // a closed descriptor.
  if (watchSignals) {
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
  }
}

HRESULT ServiceModule::run(bool delayedShutdown, platform::ServiceHost* host) {
  swarmelrpc::ServerOptions so = options_.server;
  so.socketPath = options_.socketPath;
  if (delayedShutdown) so.onConnectionCount = [this](size_t live) { connectionsChanged(live); };
  std::unique_ptr<swarmelrpc::RpcServer> server;
  if (const uint32_t rc = swarmelrpc::RpcServer::listen(std::move(so), impl_, server)) {
    spdlog::error("swarmelsrv: the folder manager cannot listen on {} ({})", options_.socketPath, rc);
    return swarmelrpc::hresultFromWin32(rc);
  }
  std::thread monitorThread;
  if (delayedShutdown) monitorThread = std::thread([this] { monitor(); });
  // RUNNING is reported only once the socket is listening, and only over START_PENDING: a stop
  // that arrived meanwhile has set STOP_PENDING, which must stand.
  if (host && host->status().currentState == platform::kServiceStartPending) {
    host->setStatus(platform::kServiceRunning, kAcceptedAsService);
    spdlog::info("{}: Service started/resumed", options_.registration.serviceName);
  }
  server->start();

  // Under the service manager the stop comes as a control, so signals are watched only without a
  // host.
  waitForQuit(!host);

  // A local server ends when idle: its socket goes first, so that a client coming now starts the
  // next server (which waits for this one's instance lock) instead of reaching a stopping engine.
  if (delayedShutdown) server->stop();
  control_.stopEngine();
  server->stop();
  control_.releaseInstance();  // a new instance may start while this one pauses
  if (monitorThread.joinable()) {
    {
      // Set under the lock so that the monitor cannot miss it between its test and its wait. The
      // join is needed even when the monitor itself asked for the end, because destroying a
      // joinable thread terminates the process.
      std::lock_guard<std::mutex> lk(mutex_);
      monitorEnd_ = true;
      cv_.notify_all();
    }
    monitorThread.join();
  }
  if (delayedShutdown) std::this_thread::sleep_for(std::chrono::milliseconds(options_.shutdownPauseMs));
  return 0;
}

}  // namespace swarmelsrv
