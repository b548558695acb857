// The program's daily log: "<folder>/<app>_YYYY-MM-DD.log", a new file at local midnight, old
// files kept (the start-up purge removes them after 7 days).
//
// Contract:
//  - UseStderrLog(): until the daily log exists (a refused start never makes one), lines go to
//    stderr through a default logger with an empty name.
//  - InstallDailyLog(folder, app): makes `folder` when it is not a directory, drops every
//    registered logger, makes the registry flush on every info-or-higher line, and installs a
//    daily file logger with an empty name as the default logger (what kxlog() returns): spdlog's
//    default pattern in local time, every line ending in CR LF, level info. Returns 0, or the
//    Win32 code when the folder cannot be made or the file not opened (logged to stderr; the
//    previous default logger stays).
//  - SetDebugLogLevel(): every registered logger and the registry's default level at debug.
//  - EndLogging(): spdlog's shutdown (flusher stopped, loggers dropped, thread pool released),
//    then a default logger that writes nowhere, so a kxlog() call after it is harmless.
//
// Thread-safety: start-up and end only, while no other thread logs.
#pragma once

#include <cstdint>
#include <string>

void UseStderrLog();
uint32_t InstallDailyLog(const std::string& folder, const std::string& app);
void SetDebugLogLevel();
void EndLogging();
