// Starting, waiting for, finding and ending other programs.
//
// Contract:
//  - spawnProcess(argv, options, pid) starts argv[0] with exactly the arguments given
//    (posix_spawn; no shell ever reads them). argv[0] without '/' is searched in PATH.
//    Returns 0 with pid set, or a Win32 code: 87 for an empty argv, 2 when the program does
//    not exist, 5 when it may not be run, 267 when the working folder is missing, 193 when
//    it is no program. The error is reported by the call itself, not by a child exit code.
//    Options: workingDir (empty: the caller's); outputFile (empty: inherit stdout/stderr, else
//    both appended to that file); environment (empty: the caller's, else exactly these
//    "NAME=value" entries); detach: the program gets its own session and process group
//    (pgid = pid) with stdin from /dev/null, and a background thread reaps it when it ends, so
//    the caller never waits for it and no zombie remains.
//  - waitProcess(pid, timeoutMs, exit) waits for a child started without detach: 0 once it
//    ended (exit filled, the child reaped), kWaitTimeout (258) when it still runs after
//    timeoutMs (kInfinite waits for ever), else a Win32 code.
//  - findProcessesByName(name): pids of running programs whose file name equals name, A-Z
//    folded; a name ending in ".exe" also matches the program without that extension. The
//    file name comes from /proc/PID/exe (a " (deleted)" mark dropped) or, when that link is
//    unreadable (another user's process), from argv[0] in /proc/PID/cmdline. Never from
//    /proc/PID/comm, which is cut to 15 characters.
//  - processImagePath(pid, path): the full path of the process's program file, from
//    /proc/PID/exe (a " (deleted)" mark dropped); the Win32 code of the failure otherwise (5 for
//    another user's process, 2 when it is gone).
//  - processOwner(pid, uid): the user the process runs as (the owner of /proc/PID); 2 when it
//    is gone.
//  - terminateProcess(pid, signal): sends signal to exactly that recorded pid (87 for pid <= 1:
//    never a group, never everyone, never init). terminateProcessGroup(pgid, signal) likewise
//    for a group the caller created with detach.
//
// Thread-safety: all functions are safe from any thread. Waiting for one pid from two threads
// is an error of the caller (one of them gets the exit, the other an error).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_error.h"  // kInfinite

namespace platform {


struct SpawnOptions {
    std::string workingDir;
    std::string outputFile;
    std::vector<std::string> environment;
    bool detach = false;
};

struct ProcessExit {
    bool signalled = false; // ended by a signal
    int code = 0;           // exit status, or the signal number when signalled
};

uint32_t spawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options, pid_t& pid);
uint32_t waitProcess(pid_t pid, uint32_t timeoutMs, ProcessExit& exit);
std::vector<pid_t> findProcessesByName(std::string_view name);
uint32_t processImagePath(pid_t pid, std::string& path);
uint32_t processOwner(pid_t pid, uid_t& uid);
uint32_t terminateProcess(pid_t pid, int signal);
uint32_t terminateProcessGroup(pid_t pgid, int signal);

} // namespace platform
