// InstallCrashDump(): the program's crash report, installed first thing at start-up. A crash
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) writes a report into the folder "Dump" beside
// the program (made when missing), named "<program>-YYYYmmdd-HHMMSS" after the program's file
// name without its extension ("Crash" when the program path cannot be read); the process then
// ends by that signal. Returns 0, or the Win32 code of the failure (also logged); the program
// runs on without a crash report then.
//
// Thread-safety: call once from main() before other threads start.
#pragma once

#include <cstdint>
#include <string>

std::string CrashDumpName();
uint32_t InstallCrashDump();
