// The version of the café's diskless server as last read from its program, and the check the
// game services make against it.
//
// Contract:
//  - DisklessServerVersion() is "2025.6.15.23946" until SetDisklessServerVersion replaces it;
//    Set returns whether the text changed and logs "Set new version, old version: <old>, new
//    version: <new>" when it did.
//  - CheckServerVersionOf(programPath): reads the file version of the diskless server's
//    program (GetFileVersionText) and sets it as above; false after "Get version failed" when
//    the version cannot be read or reads "0.0.0.0" (the stored version stays).
//  - CheckServerVersion(first, armTimer): the diskless server is the first running process
//    whose program file is "trovserver64" or "trovserver64.exe" (letters folded, never the
//    kernel's cut process name); its program path (/proc/PID/exe) goes to CheckServerVersionOf;
//    no such process is "Get version failed" too. With first, armTimer is called (the caller
//    repeats the check every 30 s from then on) and "The version is: <stored>" is logged.
//    Returns what CheckServerVersionOf returned (false when no server runs). seams.find
//    replaces the process lister (tests).
//  - IsGreaterThan23946(): logs "IsGreaterThan23946 <true|false>" and tells whether the stored
//    version is greater than "2025.6.15.23946", comparing the dot-separated components as
//    numbers from the left (a missing component counts as 0, a component reads as its leading
//    digits), so "2025.10.1.1" is greater and "2025.6.15.23946.0" is not.
// Thread-safety: all functions may be called from any thread (one lock guards the text).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

inline constexpr std::string_view kBaseDisklessServerVersion = "2025.6.15.23946";

std::string DisklessServerVersion();
bool SetDisklessServerVersion(const std::string& version);
inline constexpr std::string_view kDisklessServerProcessName = "trovserver64.exe";

struct ServerVersionSeams {
  std::function<std::vector<pid_t>(std::string_view name)> find;
};

bool CheckServerVersionOf(const std::string& programPath);
bool CheckServerVersion(bool first, const std::function<void()>& armTimer, const ServerVersionSeams& seams = {});
bool IsGreaterThan23946();

// <0, 0, >0 as a is older than, equal to or newer than b (the rule above).
int CompareVersionText(std::string_view a, std::string_view b);

}  // namespace kestrix
