// Ending the updater "tarnelupdate" at start: a copy left running by an earlier update would
// otherwise hold files the new start needs.
//
// Contract of EndUpdaterProcesses(seams): every process whose program file is "tarnelupdate"
// or "tarnelupdate.exe" (letters folded, platform::findProcessesByName) other than this one is
// sent SIGKILL, to its pid only, when it runs as this process's user; each end is logged with
// pid and program path. Another user's process is left running (logged at info); one that
// cannot be signalled is skipped (logged). Returns the number of processes signalled.
// Seams: find (the lister), ownerOf and kill default to the platform's; tests narrow or replace
// them.
//
// Thread-safety: safe from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace kestrix {

inline constexpr std::string_view kSelfUpdaterProcessName = "tarnelupdate.exe";

struct UpdaterProcessSeams {
  std::function<std::vector<pid_t>(std::string_view name)> find;
  std::function<uint32_t(pid_t, uid_t&)> ownerOf;
  std::function<uint32_t(pid_t, int signal)> kill;
};

size_t EndUpdaterProcesses(const UpdaterProcessSeams& seams = {});

}  // namespace kestrix
