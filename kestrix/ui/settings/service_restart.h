// Restarting a service of the service manager after the settings changed, without making the
// dialog wait: stop (waiting for STOPPED, as a command-line stop does), then start.
//
// Contract:
//  - RestartService(name, root, stopWaitMs) runs the restart on the calling thread: no record
//    of that name (or no store) does nothing; a service that is not running is only started.
//    Returns 0 or the Win32 code of the step that failed; failures other than "no such
//    service" are logged at info (the caller ignores the result). stopWaitMs bounds each wait
//    of the stop: for the service to leave RUNNING, to report STOPPED, and for its process to
//    be gone before the start.
//  - StartServiceRestart(name, stopWaitMs) reads the store root now, runs RestartService on a
//    detached thread and returns at once. PendingServiceRestarts() counts the threads still
//    running (tests wait for 0 before they remove the store).
//  - Services are reached only through the service manager, never through a shell.
//
// Thread-safety: safe from any thread.
#pragma once

#include <cstdint>
#include <string>

inline constexpr uint32_t kServiceRestartStopWaitMs = 30000;

uint32_t RestartService(const std::string& name, const std::string& root, uint32_t stopWaitMs);
void StartServiceRestart(const std::string& name, uint32_t stopWaitMs = kServiceRestartStopWaitMs);
int PendingServiceRestarts();
