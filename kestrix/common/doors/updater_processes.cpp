/*
 * Sends SIGKILL to this user's running copies of the self-updater: it lists the pids under that
 * name, passes over its own, looks up each owner and signals, and a failure at one pid is logged
 * without stopping the loop.
 */
#include "kestrix/common/doors/updater_processes.h"

#include <unistd.h>

#include <csignal>
#include <string>

#include "kestrix/common/log.h"
#include "platform/process.h"
#include "platform/win_error.h"

namespace kestrix {

size_t EndUpdaterProcesses(const UpdaterProcessSeams& seams) {
  const auto find = seams.find ? seams.find : [](std::string_view n) { return platform::findProcessesByName(n); };
  const auto ownerOf = seams.ownerOf ? seams.ownerOf : platform::processOwner;
  const auto kill = seams.kill ? seams.kill : platform::terminateProcess;
  const pid_t self = ::getpid();
  const uid_t own = ::geteuid();
  size_t ended = 0;
  for (const pid_t pid : find(kSelfUpdaterProcessName)) {
    if (pid == self) continue;
    std::string path;
    // The path serves only the log lines, so a failed lookup does not spare the process.
    if (platform::processImagePath(pid, path) != platform::kErrorSuccess) path = "(unknown)";
    uid_t owner = 0;
    if (const uint32_t rc = ownerOf(pid, owner)) {
      kxlog()->info("tarnelupdate {} ({}) not ended: its user is unknown, error {}", pid, path, rc);
      continue;
    }
    // Compared with the effective user, so even root leaves other users' copies running.
    if (owner != own) {
      kxlog()->info("tarnelupdate {} ({}) of user {} left running", pid, path, owner);
      continue;
    }
    if (const uint32_t rc = kill(pid, SIGKILL)) {
      kxlog()->warn("tarnelupdate {} ({}) not ended, error {}", pid, path, rc);
      continue;
    }
    kxlog()->info("tarnelupdate {} ({}) ended", pid, path);
    ++ended;
  }
  return ended;
}

}  // namespace kestrix
