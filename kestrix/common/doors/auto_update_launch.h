// Starting the outside updater "autoupdate" that keeps kestrix itself up to date (at start and
// every two hours).
//
// Contract of LaunchAutoUpdate(options):
//  - While an updater runs (options.isRunning, by default IsAutoUpdateRunning), nothing
//    happens: AlreadyRunning.
//  - The updater is the file "autoupdate" in the program folder (options.programDir, by default
//    the running program's), else "autoupdate.exe" there. None (or a folder): Missing.
//  - It is run only when it is a regular file (a link is not followed) owned by this user or
//    root and writable by nobody else: a program file anyone else may change would run with
//    kestrix's rights. Otherwise Refused, logged with the reason.
//  - Started detached (its own session, not waited for, no zombie), working folder the program
//    folder, with the arguments "kestrix.exe" (the updater's contract names the program so)
//    and kestrix's own version (options.version, by default the version file beside the
//    program; left out when there is none): Started. A spawn failure is logged: Failed.
//
// Thread-safety: safe from any thread; two concurrent calls may both start the updater.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kestrix {

struct AutoUpdateOptions {
  std::string programDir;
  std::optional<std::string> version;
  std::function<bool()> isRunning;
};

enum class AutoUpdateLaunch { Started, AlreadyRunning, Missing, Refused, Failed };

AutoUpdateLaunch LaunchAutoUpdate(const AutoUpdateOptions& options = {});

}  // namespace kestrix
