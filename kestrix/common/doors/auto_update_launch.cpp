/*
 * Starts the updater in stages: is one running, is its file there, is that file fit to run, does
 * it spawn. The first stage that says no ends the call with its own result. The file status filled
 * during the search is the one the fitness check judges.
 */
#include "kestrix/common/doors/auto_update_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kestrix/common/file_version.h"
#include "kestrix/common/log.h"
#include "kestrix/common/process_checks.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/win_error.h"

namespace kestrix {

namespace {

// "": fit to run; else why not.
std::string unfitBecause(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return S_ISLNK(st.st_mode) ? "it is a link" : "it is no regular file";
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return "its owner is user " + std::to_string(st.st_uid);
  // Mode 0755 passes, while 0775 is refused for its group write bit.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "others may write it";
  return {};
}

}  // namespace

AutoUpdateLaunch LaunchAutoUpdate(const AutoUpdateOptions& options) {
  const bool running = options.isRunning ? options.isRunning() : IsAutoUpdateRunning() != 0;
  if (running) return AutoUpdateLaunch::AlreadyRunning;
  const std::string dir = options.programDir.empty() ? platform::programDir() : options.programDir;
  std::string updater;
  struct stat st{};
  for (const char* name : {"autoupdate", "autoupdate.exe"}) {
    const std::string candidate = platform::joinPath(dir, name);
    // lstat describes a link itself, so a link named "autoupdate" ends the search and is refused
    // later, rather than giving way to "autoupdate.exe". A folder of that name is passed over.
    // Stopping at the first match also keeps st belonging to updater.
    if (::lstat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      updater = candidate;
      break;
    }
  }
  if (updater.empty()) {
    kxlog()->info("autoupdate not found in {}", dir);
    return AutoUpdateLaunch::Missing;
  }
  if (const std::string why = unfitBecause(st); !why.empty()) {
    kxlog()->warn("autoupdate {} not started: {}", updater, why);
    return AutoUpdateLaunch::Refused;
  }
  // An empty version differs from an unset one: it skips the version file, and the argument is
  // left out.
  const std::string version = options.version ? *options.version : GetFileVersionText("");
  std::vector<std::string> argv{updater, "kestrix.exe"};
  if (!version.empty()) argv.push_back(version);
  platform::SpawnOptions spawn;
  spawn.workingDir = dir;
  spawn.detach = true;
  pid_t pid = 0;
  // Any nonzero code means failure; pid is used only after a zero.
  if (const uint32_t rc = platform::spawnProcess(argv, spawn, pid)) {
    kxlog()->warn("autoupdate {} not started, error {}", updater, rc);
    return AutoUpdateLaunch::Failed;
  }
  kxlog()->info("autoupdate {} started, pid {}", updater, pid);
  return AutoUpdateLaunch::Started;
}

}  // namespace kestrix
