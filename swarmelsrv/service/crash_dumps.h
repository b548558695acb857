// The service's crash reports in "<install folder>/appdata/dump":
// "swarmelsrv-26.4.25-crush-YYMMDD-HHMMSS.dmp" (local time; the content is a text report).
//
// Contract:
//  - installServiceCrashHandler(home): installs the process's crash handler with that name.
//    0 or the Win32 code of the failure.
//  - purgeCrashDumps(home): keeps the seven greatest file names of the folder (the newest
//    reports, as the names carry the time) and deletes the other files, made writable first;
//    folders and whatever is not a plain file are left alone. A missing folder is no failure.
//    Returns the number of files deleted; a file that cannot be deleted is logged and kept.
//
// Thread-safety: purge before threads start; the handler as platform/crash_handler.h.
#pragma once

#include <cstdint>
#include <string>

namespace swarmelsrv {

inline constexpr const char* kCrashDumpPrefix = "swarmelsrv-26.4.25-crush-";
inline constexpr size_t kCrashDumpsKept = 7;

std::string crashDumpFolder(const std::string& home);
uint32_t installServiceCrashHandler(const std::string& home);
size_t purgeCrashDumps(const std::string& home);

}  // namespace swarmelsrv
