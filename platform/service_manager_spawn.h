// Starting a service program: detached, in its own session, with stdin/stdout/stderr on
// /dev/null, in a chosen working folder, and with one inherited descriptor (the service's
// liveness lock) at a fixed number. The program is a grandchild of the caller, so it is never the
// caller's zombie and outlives it.
// Thread-safety: callable from any thread; everything the children need is prepared before fork.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Descriptor number at which the started program finds the inherited descriptor.
inline constexpr int kServiceLockFd = 3;

struct DetachedSpawn {
  std::string program;                // absolute path of the program file
  std::vector<std::string> argv;      // argv[0] included
  std::string workingDir;
  std::vector<std::string> setEnv;    // "KEY=value" entries replacing or adding to the caller's
  int inheritFd = -1;                 // handed to the program as kServiceLockFd (-1: none)
};

// Splits a registered command line: a leading double-quoted program path (or the text up to the
// first blank), then blank-separated arguments where double quotes group blanks. False when a
// quote is not closed or the program is empty.
bool splitCommandLine(std::string_view commandLine, std::vector<std::string>& out);

// Starts the program. beforeExec runs in the caller with the program's pid after the process
// exists and before the program runs, so the caller can record the pid first. Returns 0 and the
// pid, or a Win32 code: 2 missing program or folder, 193 not an executable, others from errno.
uint32_t spawnDetached(const DetachedSpawn& spec, const std::function<void(pid_t)>& beforeExec, pid_t& pid);

}  // namespace platform
