/*
 * Removes game folders in batches of background jobs. Entries are checked one by one, each real
 * folder gets its own thread, and a full batch is waited for before the next begins. A stop event
 * ends the waiting but not the jobs, which are detached and therefore own copies of all they use.
 */
#include "kestrix/servers/cmdserver/delete_game_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>

#include "kestrix/catalogue/sync/folder_tree_delete.h"
#include "kestrix/common/log.h"
#include "kestrix/common/log_text.h"
#include "kestrix/common/wide_text.h"
#include "platform/thread.h"
#include "platform/waitable.h"

namespace kestrix {
namespace {

// Waits until every job has ended; false when the stop event came first.
bool WaitJobs(std::vector<platform::Thread>& jobs, const std::shared_ptr<platform::Event>& stop,
              uint32_t pollMs) {
  // Each round asks the jobs afresh which are still running, so the result of the wait below is
  // not needed. Jobs that have all ended count as success even if the stop event is set.
  for (;;) {
    std::vector<std::shared_ptr<platform::Event>> running;
    for (auto& job : jobs)
      if (!job.finished()) running.push_back(job.finishedEvent());
    if (running.empty()) break;
    if (stop && stop->isSet()) {
      for (auto& job : jobs) job.detach();
      jobs.clear();
      return false;
    }
    // Woken by the stop event or by any job's end; the objects stay set (manual reset).
    std::vector<platform::Waitable*> objects;
    // The stop event goes in first so that the limit on wait objects can never crowd it out. Jobs
    // beyond the limit are seen in a later round, after pollMs at most.
    if (stop) objects.push_back(stop.get());
    for (auto& e : running) {
      if (objects.size() == platform::kMaximumWaitObjects) break;
      objects.push_back(e.get());
    }
    platform::waitForMultiple(objects, false, pollMs);
  }
  for (auto& job : jobs) job.join();
  jobs.clear();
  return true;
}

}  // namespace

bool IsGameFolder(const std::u16string& path, const platform::DriveMap& drives) {
  if (path.empty()) return false;
  const platform::DriveMap::Translation local = drives.toLocal(WideToUtf8(path));
  if (local.error != 0) return false;
  // Trailing slashes are cut because lstat on "link/" would follow the link and report its target
  // as a folder. The size check keeps a plain "/" intact.
  std::string p = local.path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteGameFolders(const std::vector<GameFolderEntry>& entries, const std::shared_ptr<platform::Event>& stop,
                       const platform::DriveMap& drives, const FolderDeletionTiming& timing) {
  // Shared with the jobs, since detached ones may outlive this call and the caller's map.
  auto map = std::make_shared<const platform::DriveMap>(drives);
  const size_t parallel = timing.parallel ? timing.parallel : 1;
  std::vector<platform::Thread> jobs;
  try {
    for (size_t i = 0; i < entries.size(); ++i) {
      const GameFolderEntry& entry = entries[i];
      // This translation serves only the log line; IsGameFolder repeats it and does the actual
      // passing over.
      if (!entry.path.empty()) {
        // A stored path no game disk can hold is refused where the folder would be looked for.
        const platform::DriveMap::Translation local = map->toLocal(WideToUtf8(entry.path));
        if (local.error != 0)
          kxlog()->error("delete game folder refused: {}: {}", LogSafeText(WideToUtf8(entry.path)),
                         LogSafeText(local.message));
      }
      if (IsGameFolder(entry.path, *map)) {
        kxlog()->info("del game path, gid={},path={},", entry.gid, WideToUtf8(entry.path));
        std::u16string path = entry.path;
        jobs.emplace_back([path, map] { DeleteFolderTree(path, *map); }, "kx-delfolder");
      }
      // With 12 folders and parallel at 5 it waits after the 5th, 10th and 12th. The second
      // condition also holds when the last entry is no folder but earlier jobs still run.
      if (jobs.size() >= parallel || (i + 1 == entries.size() && !jobs.empty())) {
        if (!WaitJobs(jobs, stop, timing.pollMs)) return true;
      }
    }
  } catch (const std::exception&) {
    kxlog()->info("delete game exception={}", errno);
    // Jobs already started finish on their own.
    for (auto& job : jobs) job.detach();
  }
  kxlog()->info("delete game path over");
  return true;
}

}  // namespace kestrix
