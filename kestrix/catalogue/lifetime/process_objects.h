// The objects kestrix keeps for its whole run, and its end.
//
// Contract:
//  - RegisterShutdown(stage, name, end): owners of first-use objects (the download task
//    manager, the catalogue sync, the server clients, the local game database) call it once,
//    when they build the object; see shutdown_sequence.h for the order and the `release` rule.
//    These objects are never destroyed by static destructors.
//  - ShutdownProcessObjects(): runs the process-wide sequence once, after the application's
//    main loop (and after the catalogue sync thread was stopped); logs and returns the names in
//    the order ended. Later calls do nothing.
//  - EndProcess(code): runs ShutdownProcessObjects() when it has not run, flushes the log and
//    the standard streams, then ends the process: with _exit(code) when any thread had to be
//    abandoned (static destructors and exit handlers must not run under a thread that may still
//    use what they free), with exit(code) otherwise.
//  - ObsoleteFilesSemaphore(): count 1, maximum 1; held by a download task while it deletes
//    obsolete files. Built before first use returns, never destroyed.
//  - AppExitEvent(): the program's exit event (manual reset, set once by the exit command, never
//    reset), or null until the main window's initialisation installs it with SetAppExitEvent.
//    Waiters take their own reference, so replacing it never frees an event someone waits on.
// Thread-safety: all functions may be called from any thread; EndProcess from one thread once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kestrix/catalogue/lifetime/shutdown_sequence.h"
#include "platform/event.h"
#include "platform/semaphore.h"

namespace kestrix {

bool RegisterShutdown(ShutdownStage stage, std::string name, ShutdownSequence::End end);
std::vector<std::string> ShutdownProcessObjects();
[[noreturn]] void EndProcess(int code);

platform::Semaphore& ObsoleteFilesSemaphore();

std::shared_ptr<platform::Event> AppExitEvent();
void SetAppExitEvent(std::shared_ptr<platform::Event> event);

}  // namespace kestrix
