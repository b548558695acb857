/*
 * Launches a program as a detached grandchild and tells the caller whether its exec worked.
 * spawnDetached forks a short-lived middle process, which forks the real one, and shares two
 * channels with them: a pipe that carries first the pid and later, on failure, an errno, and a
 * socket on which the child waits for one go byte. The caller runs beforeExec between the pid and
 * the go byte, and only then does runProgram rebuild the descriptors and exec. splitCommandLine
 * stands apart and turns a registered command line into an argument list.
 */
#include "platform/service_manager_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/service_manager_types.h"
#include "platform/service_store_record.h"

extern char** environ;

namespace platform {
namespace {

// Errors from chdir and descriptor setup arrive here too, since the child sends them down the same
// pipe; a working folder that gives EACCES therefore also becomes kErrorBadExeFormat.
uint32_t execErrnoToWin32(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return kErrorFileNotFound;
    case ENOEXEC:
    case EACCES:
    case EISDIR:
    case ELIBBAD: return kErrorBadExeFormat;
    default: return errnoToWin32(err);
  }
}

// End of file returns false just as an error does, and spawnDetached relies on it: a successful
// exec closes the pipe with nothing written.
bool readAll(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Only async-signal-safe calls from here on: the caller may have other threads.
[[noreturn]] void failChild(int reportFd, int err) {
  ssize_t ignored = ::write(reportFd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void runProgram(const DetachedSpawn& spec, char* const* argv, char* const* envp, int reportFd,
                             int goFd, int nullFd) {
  ::setsid();  // own session and process group: pid == pgid, no controlling terminal
  // Blocked and ignored signals both survive exec, so a SIGTERM the caller had blocked would stay
  // blocked in the service; hence the empty mask here and the default actions below.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);

  char go = 0;
  ssize_t r;
  do r = ::recv(goFd, &go, 1, 0);
  while (r < 0 && errno == EINTR);
  if (r != 1) ::_exit(127);  // the starter went away before recording us

  if (::chdir(spec.workingDir.c_str()) != 0) failChild(reportFd, errno);
  // Move what must survive above the range being rebuilt, then lay out 0-2, the lock and the
  // report channel, and close everything else the caller had open.
  int lockHigh = spec.inheritFd >= 0 ? ::fcntl(spec.inheritFd, F_DUPFD_CLOEXEC, 10) : -1;
  int reportHigh = ::fcntl(reportFd, F_DUPFD_CLOEXEC, 10);
  if (reportHigh < 0 || (spec.inheritFd >= 0 && lockHigh < 0)) failChild(reportFd, errno);
  for (int fd = 0; fd <= 2; ++fd)
    if (::dup2(nullFd, fd) < 0) failChild(reportHigh, errno);
  // With a lock, 3 is the lock and 4 the report channel; without one, the report channel takes 3
  // and closing begins at 4.
  int next = kServiceLockFd;
  if (lockHigh >= 0) {
    if (::dup2(lockHigh, kServiceLockFd) < 0) failChild(reportHigh, errno);  // dup2 clears close-on-exec
    next = kServiceLockFd + 1;
  }
  if (::dup3(reportHigh, next, O_CLOEXEC) < 0) failChild(reportHigh, errno);
  reportFd = next;
  ::close_range(static_cast<unsigned>(next + 1), ~0U, 0);
  ::execve(spec.program.c_str(), argv, envp);
  failChild(reportFd, errno);
}

}  // namespace

// Quotes only switch blank-splitting off and on and are dropped, even inside a word: "/opt/my
// app/svc" -n x"a b" gives /opt/my app/svc, -n and xa b. A backslash is an ordinary character, so
// a quote cannot be escaped. An empty "" is kept as an argument but refused as the program. After
// an unclosed quote, out still holds the words before it.
bool splitCommandLine(std::string_view line, std::vector<std::string>& out) {
  out.clear();
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  };
  skipBlanks();
  while (i < line.size()) {
    std::string word;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '"')
        quoted = !quoted;
      else
        word += line[i];
      ++i;
    }
    if (quoted) return false;
    out.push_back(std::move(word));
    skipBlanks();
  }
  return !out.empty() && !out.front().empty();
}

uint32_t spawnDetached(const DetachedSpawn& spec, const std::function<void(pid_t)>& beforeExec, pid_t& pid) {
  pid = 0;
  // Everything the children touch is built now: after fork only async-signal-safe calls remain.
  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& s : spec.setEnv) {
      auto eq = s.find('=');
      // The comparison includes the '=', so an entry A=1 in setEnv drops A=0 but leaves AB=0
      // alone.
      if (entry.size() > eq && entry.substr(0, eq + 1) == std::string_view(s).substr(0, eq + 1)) replaced = true;
    }
    if (!replaced) envStore.emplace_back(entry);
  }
  for (const auto& s : spec.setEnv) envStore.push_back(s);
  std::vector<char*> envp;
  for (auto& s : envStore) envp.push_back(s.data());
  envp.push_back(nullptr);

  int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nullFd < 0) return errnoToWin32(errno);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(nullFd);
    return errnoToWin32(err);
  }
  // A socket rather than a pipe: send() with MSG_NOSIGNAL cannot raise SIGPIPE in the caller.
  int go[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go) != 0) {
    int err = errno;
    ::close(nullFd);
    ::close(report[0]);
    ::close(report[1]);
    return errnoToWin32(err);
  }

  pid_t middle = ::fork();
  if (middle == 0) {
    ::close(report[0]);
    ::close(go[0]);
    // go[0] must be closed before this fork: a child holding that end itself would never see end
    // of file if the caller died, and would wait forever.
    pid_t child = ::fork();
    if (child == 0) runProgram(spec, argv.data(), envp.data(), report[1], go[1], nullFd);
    // One int32 tells both outcomes: a positive pid, or the negated errno of a failed fork.
    int32_t value = child > 0 ? child : -errno;
    ssize_t ignored = ::write(report[1], &value, sizeof value);
    (void)ignored;
    ::_exit(0);
  }
  int forkErr = errno;
  ::close(report[1]);
  ::close(go[1]);
  ::close(nullFd);
  auto closeAll = [&] {
    ::close(report[0]);
    ::close(go[0]);
  };
  if (middle < 0) {
    closeAll();
    spdlog::error("service start {}: fork failed: {}", spec.program, std::strerror(forkErr));
    return errnoToWin32(forkErr);
  }
  int32_t value = 0;
  bool gotPid = readAll(report[0], &value, sizeof value);
  int status = 0;
  // Reaps the middle process so that it leaves no zombie; the child is then no longer in the
  // caller's care.
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (!gotPid || value <= 0) {
    closeAll();
    int err = gotPid ? -value : ECHILD;
    spdlog::error("service start {}: fork failed: {}", spec.program, std::strerror(err));
    return errnoToWin32(err);
  }
  pid = value;
  if (beforeExec) beforeExec(pid);
  char one = 1;
  ssize_t sent;
  // The child writes to the pipe only after this byte, so an errno can never arrive ahead of the
  // pid.
  do sent = ::send(go[0], &one, 1, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  int32_t execErr = 0;
  // End of file here means exec succeeded (the report channel is close-on-exec).
  bool failed = sent == 1 ? readAll(report[0], &execErr, sizeof execErr) : true;
  closeAll();
  if (sent != 1) {
    spdlog::error("service start {}: the new process went away before it ran", spec.program);
    return kErrorProcessAborted;
  }
  if (failed) {
    spdlog::error("service start {}: {}", spec.program, std::strerror(execErr));
    return execErrnoToWin32(execErr);
  }
  return 0;
}

}  // namespace platform
