#include "swarmelrpc/activation.h"

#include <fcntl.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/process.h"
#include "platform/registration_store.h"
#include "platform/service_manager.h"
#include "swarmelrpc/endpoint.h"

namespace swarmelrpc {
namespace {

using Clock = std::chrono::steady_clock;

// A server that closes the connection before its hello is on its way out: as if none listened.
HRESULT tryConnect(const std::string& socketPath, std::unique_ptr<FolderManagerStub>& out) {
  std::unique_ptr<SocketChannel> ch;
  const HRESULT hr = SocketChannel::connect(socketPath, ch);
  if (hr == kSOk) out = std::make_unique<FolderManagerStub>(std::move(ch));
  return hr == kRpcEDisconnected ? kRpcSServerUnavailable : hr;
}

// Held while one activation starts the server; released by the destructor.
class ActivationLock {
 public:
  explicit ActivationLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~ActivationLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

// A started server: whether it is still on its way (false once it has ended).
using StillStarting = std::function<bool()>;

HRESULT startByServiceManager(const ActivationOptions& options, const std::string& service, StillStarting& alive) {
  std::optional<platform::ServiceManager> scm;
  if (uint32_t rc = platform::ServiceManager::open(platform::kScManagerConnect, scm, options.storeRoot)) {
    spdlog::error("activation: cannot open the service manager at {} ({})", options.storeRoot, rc);
    return kCoEServerExecFailure;
  }
  std::optional<platform::ServiceHandle> svc;
  if (uint32_t rc = scm->openService(service, platform::kServiceStart | platform::kServiceQueryStatus, svc)) {
    spdlog::error("activation: cannot open service {} ({})", service, rc);
    return kCoEServerExecFailure;
  }
  const uint32_t rc = svc->start();
  if (rc != 0 && rc != platform::kErrorServiceAlreadyRunning) {
    spdlog::error("activation: service {} does not start ({})", service, rc);
    return kCoEServerExecFailure;
  }
  alive = [handle = *svc] {
    platform::ServiceStatus st;
    return handle.queryStatus(st) == 0 && st.currentState != platform::kServiceStopped;
  };
  return kSOk;
}

HRESULT spawnServer(const std::string& program, const std::string& home, StillStarting& alive) {
  platform::SpawnOptions spawn;
  spawn.workingDir = home;
  spawn.detach = true;
  // Like a service: the server outlives its activator and must not hold the activator's output
  // open (a caller reading it to its end would wait for the server's end).
  spawn.outputFile = "/dev/null";
  pid_t pid = 0;
  if (uint32_t rc = platform::spawnProcess({program, "-Embedding"}, spawn, pid)) {
    spdlog::error("activation: cannot start {} ({})", program, rc);
    return kCoEServerExecFailure;
  }
  // The detached child is reaped as soon as it ends, so a vanished pid means it has ended.
  alive = [pid] { return ::kill(pid, 0) == 0 || errno == EPERM; };
  return kSOk;
}

std::string programOfCommand(const std::string& command) {
  const std::string home = homeOfServerCommand(command);
  if (home.empty()) return "";
  size_t start = command.find_first_not_of(' ');
  if (command[start] == '"') return command.substr(start + 1, command.find('"', start + 1) - start - 1);
  return command.substr(start, command.find(' ', start) - start);
}

}  // namespace

HRESULT createFolderManager(const ActivationOptions& options, std::unique_ptr<FolderManagerStub>& out) {
  platform::RegistrationStore reg(options.storeRoot);
  platform::ClassRegistration cls;
  if (const uint32_t rc = reg.readClass(options.clsid, cls)) {
    if (rc == platform::kErrorFileNotFound) return kRegdbEClassNotReg;
    return hresultFromWin32(rc);
  }
  const std::string home = homeOfServerCommand(cls.localServer);
  const std::string program = programOfCommand(cls.localServer);
  if (home.empty()) {
    spdlog::error("activation: class {} names no program path: {}", options.clsid, cls.localServer);
    return kCoEServerExecFailure;
  }
  Endpoint ep;
  if (const uint32_t rc = endpointForHome(home, ep)) return hresultFromWin32(rc);

  HRESULT hr = tryConnect(ep.socketPath, out);
  if (hr != kRpcSServerUnavailable) return hr;

  ActivationLock lock(ep.activationLockPath);
  hr = tryConnect(ep.socketPath, out);  // another activation may have started it meanwhile
  if (hr != kRpcSServerUnavailable) return hr;

  platform::AppIdRegistration app;
  if (!cls.appId.empty() && reg.readAppId(cls.appId, app) != 0) app.localService.reset();
  StillStarting alive;
  hr = app.localService ? startByServiceManager(options, *app.localService, alive) : spawnServer(program, home, alive);
  if (hr != kSOk) return hr;

  const auto deadline = Clock::now() + std::chrono::milliseconds(options.startTimeoutMs);
  for (;;) {
    hr = tryConnect(ep.socketPath, out);
    if (hr != kRpcSServerUnavailable) return hr;
    if (!alive()) {
      // It may have come up and gone between the two looks; one more try decides.
      hr = tryConnect(ep.socketPath, out);
      if (hr != kRpcSServerUnavailable) return hr;
      spdlog::error("activation: the server of {} ended before it listened", home);
      return kCoEServerExecFailure;
    }
    if (Clock::now() >= deadline) {
      spdlog::error("activation: the server of {} did not listen within {} ms", home, options.startTimeoutMs);
      return kCoEServerExecFailure;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(options.pollMs));
  }
}

}  // namespace swarmelrpc
