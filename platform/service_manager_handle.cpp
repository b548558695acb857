#include "platform/service_manager_handle.h"

#include <dirent.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/process.h"
#include "platform/service_manager_spawn.h"

namespace platform {
namespace {

uint32_t utf16Units(const std::string& s) {
  uint32_t units = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++units;  // one per code point...
    if ((c & 0xF8) == 0xF0) ++units;  // ...and a second for those beyond the BMP
  }
  return units;
}

bool isPending(uint32_t state) {
  return state == kServiceStartPending || state == kServiceStopPending || state == kServiceContinuePending ||
         state == kServicePausePending;
}

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// True when process pid has the file (dev, ino) open: proof that pid is the service process
// and not an unrelated process that was given its number later.
bool processHasFileOpen(pid_t pid, dev_t dev, ino_t ino) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    if (::stat((dir + "/" + e->d_name).c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

uint32_t serviceConfigBytes(const ServiceConfig& c) {
  // QUERY_SERVICE_CONFIGW on x64: three DWORDs, padding, two pointers, a DWORD, padding and three
  // pointers (64 bytes), then the strings it points at, each with its NUL; the dependencies are a
  // double-NUL-terminated list; the load-order group is empty.
  uint32_t units = utf16Units(c.binaryPathName) + 1 + 1 + utf16Units(c.account) + 1 + utf16Units(c.displayName) + 1;
  for (const auto& d : c.dependencies) units += utf16Units(d) + 1;
  units += 1;
  return 64 + 2 * units;
}

bool ServiceHandle::isServiceProcess(pid_t pid) const {
  struct stat st {};
  return pid > 1 && ::stat(store_.lockPath(name_).c_str(), &st) == 0 && processHasFileOpen(pid, st.st_dev, st.st_ino);
}

bool ServiceHandle::waitUntil(uint32_t timeoutMs, const std::function<bool()>& done) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(timing_.pollMs ? timing_.pollMs : 1));
  }
}

uint32_t ServiceHandle::queryConfig(ServiceConfig& out, uint32_t bufferBytes, uint32_t* bytesNeeded) const {
  if (!(access_ & kServiceQueryConfig)) return kErrorAccessDenied;
  ServiceConfig c;
  if (uint32_t rc = store_.readConfig(name_, c)) return rc;
  uint32_t need = serviceConfigBytes(c);
  if (bytesNeeded) *bytesNeeded = need;
  if (need > bufferBytes) return kErrorInsufficientBuffer;
  out = std::move(c);
  return 0;
}

ServiceStatus ServiceHandle::liveStatus(bool* running) const {
  ServiceStatus reported;
  bool haveReport = store_.readStatus(name_, reported);
  // Lock first, report second: a service that reports and exits in between is then seen as
  // running with its final report, never as gone with a stale one.
  bool held = store_.isLockHeld(name_);
  if (held) haveReport = store_.readStatus(name_, reported) || haveReport;
  ServiceStatus s;
  if (held) {
    s = haveReport ? reported : ServiceStatus{};
    if (!haveReport) s.currentState = kServiceStartPending;
    if (s.currentState == kServiceStopped) s.processId = 0;
  } else {
    s.currentState = kServiceStopped;
    if (!haveReport) {
      s.win32ExitCode = kErrorServiceNeverStarted;
    } else if (reported.currentState == kServiceStopped) {
      s.win32ExitCode = reported.win32ExitCode;
      s.serviceSpecificExitCode = reported.serviceSpecificExitCode;
    } else {
      s.win32ExitCode = kErrorProcessAborted;  // ended without reporting STOPPED
    }
  }
  if (running) *running = held;
  return s;
}

void ServiceHandle::reapIfDeleted() const {
  ServiceStore::Lock lock;
  if (store_.lock(lock) != 0) return;
  ServiceConfig c;
  if (store_.readConfig(name_, c) != 0 || !c.markedForDelete || !store_.hasStopped(name_)) return;
  if (store_.removeService(name_) == 0)
    spdlog::info("service store {}: removed service {} (deleted while running)", store_.root(), name_);
}

uint32_t ServiceHandle::queryStatus(ServiceStatus& out) const {
  if (!(access_ & kServiceQueryStatus)) return kErrorAccessDenied;
  ServiceConfig c;
  if (uint32_t rc = store_.readConfig(name_, c)) return rc;
  if (c.foreign) {
    if (c.foreignState == 0) return kErrorAccessDenied;
    out = ServiceStatus{};
    out.currentState = c.foreignState;
    return 0;
  }
  out = liveStatus(nullptr);
  if (out.currentState == kServiceStopped && c.markedForDelete) reapIfDeleted();
  return 0;
}

uint32_t ServiceHandle::start(const std::vector<std::string>& args) const {
  if (!(access_ & kServiceStart)) return kErrorAccessDenied;
  ServiceStore::Lock lock;
  if (uint32_t rc = store_.lock(lock)) return rc;
  ServiceConfig c;
  if (uint32_t rc = store_.readConfig(name_, c)) return rc;
  if (c.foreign) return kErrorAccessDenied;
  if (c.markedForDelete) return kErrorServiceMarkedForDelete;
  if (c.startType == kServiceDisabled) return kErrorServiceDisabled;

  int lockFd = -1;
  uint32_t taken = store_.takeServiceLock(name_, lockFd);
  // A service that has reported STOPPED may still be on its way out (its teardown takes longer
  // on a loaded machine): wait for its process to be gone at least as long as a hard stop would.
  if (taken == kErrorServiceAlreadyRunning && store_.hasStopped(name_))
    waitUntil(std::max(timing_.controlWaitMs, timing_.hardStopWaitMs),
              [&] { return (taken = store_.takeServiceLock(name_, lockFd)) != kErrorServiceAlreadyRunning; });
  if (taken != 0) return taken;
  auto fail = [&](uint32_t code) {
    ServiceStatus s;
    s.currentState = kServiceStopped;
    s.win32ExitCode = code;
    store_.writeStatus(name_, s);
    ::close(lockFd);
    return code;
  };

  DetachedSpawn spec;
  if (!splitCommandLine(c.binaryPathName, spec.argv)) {
    spdlog::error("service {}: cannot start, malformed command line: {}", name_, c.binaryPathName);
    return fail(kErrorFileNotFound);
  }
  spec.program = spec.argv.front();
  struct stat st {};
  if (spec.program.front() != '/') {
    spdlog::error("service {}: cannot start, program path is not absolute: {}", name_, spec.program);
    return fail(kErrorFileNotFound);
  }
  if (::stat(spec.program.c_str(), &st) != 0) {
    int err = errno;
    spdlog::error("service {}: cannot start {}: {}", name_, spec.program, std::strerror(err));
    return fail(err == EACCES ? kErrorAccessDenied : kErrorFileNotFound);
  }
  if (!S_ISREG(st.st_mode) || ::access(spec.program.c_str(), X_OK) != 0) {
    spdlog::error("service {}: cannot start {}: not an executable file", name_, spec.program);
    return fail(kErrorBadExeFormat);
  }
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.workingDir = folderOf(spec.program);
  spec.setEnv = {std::string(ServiceStore::kRootEnv) + "=" + store_.root(), std::string(ServiceStore::kNameEnv) + "=" + c.name,
                 std::string(ServiceStore::kLockFdEnv) + "=" + std::to_string(kServiceLockFd)};
  spec.inheritFd = lockFd;

  pid_t pid = 0;
  uint32_t rc = spawnDetached(
      spec,
      [&](pid_t child) {
        ServiceStatus s;
        s.currentState = kServiceStartPending;
        s.processId = static_cast<uint32_t>(child);
        s.waitHint = 2000;
        store_.writeStatus(name_, s);
      },
      pid);
  if (rc != 0) return fail(rc);
  ::close(lockFd);  // the service's copy keeps the lock
  spdlog::info("service {}: started, pid {}", name_, pid);
  return 0;
}

uint32_t ServiceHandle::control(uint32_t control, ServiceStatus& status) const {
  uint32_t need = control == kServiceControlStop          ? kServiceStop
                  : control == kServiceControlInterrogate ? kServiceInterrogate
                                                          : 0;
  if (need == 0) return kErrorInvalidServiceControl;
  if (!(access_ & need)) return kErrorAccessDenied;
  ServiceConfig c;
  if (uint32_t rc = store_.readConfig(name_, c)) return rc;
  if (c.foreign) return kErrorAccessDenied;
  bool running = false;
  ServiceStatus s = liveStatus(&running);
  // The status goes back with "not active" and "cannot accept" too: an uninstaller tells a
  // service already on its way out (STOP_PENDING) from one that refuses the stop by it.
  status = s;
  if (!running || s.currentState == kServiceStopped) return kErrorServiceNotActive;
  if (control == kServiceControlInterrogate) return 0;
  if (isPending(s.currentState) || s.processId <= 1) return kErrorServiceCannotAcceptCtrl;
  if (!(s.controlsAccepted & kServiceAcceptStop)) return kErrorInvalidServiceControl;  // not one it takes
  if (!isServiceProcess(static_cast<pid_t>(s.processId))) {
    spdlog::error("service {}: pid {} in its status is not the service process; no stop signal sent", name_,
                  s.processId);
    return kErrorServiceCannotAcceptCtrl;
  }
  if (uint32_t rc = terminateProcess(static_cast<pid_t>(s.processId), SIGTERM)) {
    spdlog::warn("service {}: stop signal to pid {} failed: ({}) {}", name_, s.processId, rc, serviceErrorText(rc));
    return store_.isLockHeld(name_) ? rc : kErrorServiceNotActive;
  }
  waitUntil(timing_.controlWaitMs, [&] {
    s = liveStatus(&running);
    return !running || s.currentState != kServiceRunning;
  });
  status = s;
  return 0;
}

uint32_t ServiceHandle::waitForState(uint32_t state, uint32_t timeoutMs, ServiceStatus& status) const {
  uint32_t rc = 0;
  bool reached = waitUntil(timeoutMs, [&] { return (rc = queryStatus(status)) != 0 || status.currentState == state; });
  if (rc != 0) return rc;
  return reached ? 0 : kErrorServiceRequestTimeout;
}

uint32_t ServiceHandle::remove() const {
  if (!(access_ & kServiceDelete)) return kErrorAccessDenied;
  ServiceStore::Lock lock;
  if (uint32_t rc = store_.lock(lock)) return rc;
  ServiceConfig c;
  if (uint32_t rc = store_.readConfig(name_, c)) return rc;
  if (c.markedForDelete) return kErrorServiceMarkedForDelete;
  if (!c.foreign && !store_.hasStopped(name_)) {
    c.markedForDelete = true;
    if (uint32_t rc = store_.writeConfig(c)) return rc;
    spdlog::info("service store {}: service {} marked for deletion", store_.root(), name_);
    return 0;
  }
  if (uint32_t rc = store_.removeService(name_)) return rc;
  spdlog::info("service store {}: deleted service {}", store_.root(), name_);
  return 0;
}

uint32_t ServiceHandle::hardStop() const {
  if (!(access_ & kServiceStop)) return kErrorAccessDenied;
  ServiceConfig c;
  if (uint32_t rc = store_.readConfig(name_, c)) return rc;
  if (c.foreign) return kErrorAccessDenied;
  if (!store_.isLockHeld(name_)) return kErrorServiceNotActive;
  // The pid recorded at start, which every later report of the service repeats.
  ServiceStatus reported;
  pid_t pid = store_.readStatus(name_, reported) ? static_cast<pid_t>(reported.processId) : 0;
  bool isService = isServiceProcess(pid);
  // A pid no longer in use whose process group still exists: the service is gone and helpers it
  // started hold the lock. Linux hands out no pid that still names a group, so that group is
  // the service's. Any other pid is not ours to signal.
  bool orphanGroup = !isService && pid > 1 && ::kill(pid, 0) != 0 && errno == ESRCH && ::kill(-pid, 0) == 0;
  if (isService || orphanGroup) {
    terminateProcessGroup(pid, SIGKILL);  // the service leads its own group
    if (isService) terminateProcess(pid, SIGKILL);
    spdlog::warn("service {}: hard stop of pid {} and its process group", name_, pid);
  } else {
    spdlog::error("service {}: hard stop impossible, pid {} is not the service", name_, pid);
  }
  bool gone = waitUntil(timing_.hardStopWaitMs, [&] { return !store_.isLockHeld(name_); });
  if (!gone) {
    spdlog::error("service {}: still running after the hard stop", name_);
    return kErrorServiceRequestTimeout;
  }
  if (c.markedForDelete) reapIfDeleted();
  return 0;
}

}  // namespace platform
