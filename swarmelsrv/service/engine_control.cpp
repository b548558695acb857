/*
 * Guards the engine's start with a file lock and its stop with the shared state word. startEngine
 * leaves that word to its caller, while stopEngine moves it itself. The lock outlives a stop and
 * goes in releaseInstance, which the destructor also runs.
 */
#include "swarmelsrv/service/engine_control.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>

#include "platform/win_error.h"

namespace swarmelsrv {

EngineControl::~EngineControl() { releaseInstance(); }

void EngineControl::releaseInstance() {
  // Makes a second call, or one after a failed start, do nothing.
  if (lockFd_ < 0) return;
  engine_.release();  // its home lock first: whoever gets the instance lock finds the home free
  ::close(lockFd_);
  lockFd_ = -1;
}

uint32_t EngineControl::startEngine() {
  if (lockFd_ < 0) {
    const int fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      // Kept at once, since logging may change errno.
      const int err = errno;
      spdlog::error("swarmelsrv: cannot open the instance lock {}: {}", lockPath_, std::strerror(err));
      return platform::errnoToWin32ForPath(err, lockPath_);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lockWaitMs_);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // If the loop got the lock, asking again on the same descriptor succeeds; otherwise this is
    // the last try after the deadline.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      spdlog::error("swarmelsrv: another engine of this install runs (lock {})", lockPath_);
      ::close(fd);
      return platform::kErrorDatabaseDoesNotExist;
    }
    lockFd_ = fd;
  }
  const uint32_t rc = engine_.start();
  if (rc != 0) {
    spdlog::error("swarmelsrv: the engine did not start ({})", rc);
    ::close(lockFd_);
    lockFd_ = -1;
  }
  return rc;
}

int64_t EngineControl::stopEngine() {
  // Of several callers at once, one wins the exchange and stops the engine.
  if (!state_.transition(kEngineRunning, kEngineStopping)) return state_.read();
  engine_.stop();
  return kEngineStopping;
}

}  // namespace swarmelsrv
