// A last-words report for a program that crashes.
//
// Contract:
//  - installCrashHandler(dumpDir, name) creates dumpDir when missing and installs handlers
//    for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. On such a signal the handler appends a
//    text report to "<dumpDir>/<prefix><stamp><suffix>", the stamp the local time (as of
//    installation's UTC offset) as "YYYYmmdd-HHMMSS", or "YYmmdd-HHMMSS" (year minus 2000) with
//    shortYear. installCrashHandler(dumpDir, program) names it "<program>-YYYYmmdd-HHMMSS.txt".
//    The report holds program, pid, thread id, signal name and number, si_code, the faulting
//    address, the instruction pointer and a backtrace of symbol lines. It then restores the
//    default action and raises the signal again, so the process still ends by that signal
//    (and dumps core where that is enabled). Returns 0 or the Win32 code of the failure.
//    Call it first in main(), before threads start.
//  - The handler runs on an alternate signal stack, so a stack overflow is reported too. The
//    stack set up by installCrashHandler covers the calling thread; other threads call
//    prepareCrashStackForThread() once at their start to have their overflows reported too
//    (any other crash of theirs is reported either way).
//  - When two threads crash at once, only the first writes; the other waits for the end.
//  - The handler itself uses only async-signal-safe calls; the unwinder is loaded at
//    installation so that the backtrace needs no allocation in the handler.
//
// Thread-safety: install once, from the main thread, before other threads exist.
// prepareCrashStackForThread is per thread and safe to call from any thread, more than once.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct CrashReportName {
    std::string program; // for the report's first line; no '/'
    std::string prefix;  // file name before the stamp; no '/'
    bool shortYear = false;
    std::string suffix;  // after the stamp; no '/'
};

uint32_t installCrashHandler(const std::string& dumpDir, const CrashReportName& name);
uint32_t installCrashHandler(const std::string& dumpDir, const std::string& program);
void prepareCrashStackForThread();

} // namespace platform
