/*
 * Holds the state that the page and its threads share: manual-reset events, the latest load of
 * game records, and the list of folder-deletion threads. A load is put in under a mutex with a
 * generation count and taken by swapping it out. Loads and threads have separate mutexes, so
 * neither kind of work holds up the other.
 */
#include "kestrix/ui/pages/downloaded/downloaded_shared.h"

#include <algorithm>

#include "kestrix/ui/shell/app_shell.h"
#include "platform/timing_file.h"

DownloadedTiming DownloadedTiming::FromTimingFile() {
  DownloadedTiming t;
  t.reloadMs = platform::timingValue("ui", "downloaded_reload_ms", t.reloadMs);
  t.repostMs = platform::timingValue("ui", "downloaded_repost_ms", t.repostMs);
  t.deleteAckMs = platform::timingValue("ui", "downloaded_delete_ack_ms", t.deleteAckMs);
  t.cleanupMs = platform::timingValue("ui", "downloaded_cleanup_ms", t.cleanupMs);
  t.exitWaitMs = platform::timingValue("ui", "downloaded_exit_wait_ms", t.exitWaitMs);
  t.stopWaitMs = platform::timingValue("ui", "downloaded_stop_wait_ms", t.stopWaitMs);
  return t;
}

namespace {
// Manual reset keeps a set event signalled until it is reset, so one set of quit releases every
// thread waiting on it.
std::shared_ptr<platform::Event> ManualEvent() {
  return std::make_shared<platform::Event>(platform::EventReset::Manual);
}
}  // namespace

DownloadedShared::DownloadedShared(int slot, DownloadedTiming t)
    : quit(ManualEvent()),
      reload(ManualEvent()),
      deleteRequest(ManualEvent()),
      deleteAck(ManualEvent()),
      listAck(ManualEvent()),
      timing(t),
      pageSlot(slot) {}

bool DownloadedShared::PostToPage(uint32_t msg, uint64_t wParam, int64_t lParam) const {
  return AppShell::Instance().Post(pageSlot, msg, wParam, lParam);
}

// Replaces a load not yet taken, so only the newest survives.
void DownloadedShared::PutLoaded(std::vector<LocalGameRecord> records) {
  std::lock_guard<std::mutex> lock(loadMutex_);
  loaded_ = std::move(records);
  ++putGeneration_;
}

// Two puts followed by one take yield the second load; another take then returns false and leaves
// current untouched, because the generations match.
bool DownloadedShared::TakeLoaded(std::vector<LocalGameRecord>& current) {
  std::lock_guard<std::mutex> lock(loadMutex_);
  if (takenGeneration_ == putGeneration_) return false;
  takenGeneration_ = putGeneration_;
  current.clear();
  current.swap(loaded_);
  return true;
}

uint64_t DownloadedShared::LoadsPut() const {
  std::lock_guard<std::mutex> lock(loadMutex_);
  return putGeneration_;
}

void DownloadedShared::AddFolderThread(platform::Thread thread) {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  folderThreads_.push_back(std::move(thread));
}

size_t DownloadedShared::CloseEndedFolderThreads() {
  std::vector<platform::Thread> ended;
  {
    // The lock covers only the move out of the list, so the joins below never block
    // AddFolderThread.
    std::lock_guard<std::mutex> lock(threadsMutex_);
    auto split = std::stable_partition(folderThreads_.begin(), folderThreads_.end(),
                                       [](const platform::Thread& t) { return !t.finished(); });
    std::move(split, folderThreads_.end(), std::back_inserter(ended));
    folderThreads_.erase(split, folderThreads_.end());
  }
  for (auto& t : ended) t.joinFor(platform::kInfinite);  // finished: the join does not wait
  return ended.size();
}

// The wait applies per thread, in turn: three stuck threads at 500 ms take about 1500 ms before
// the last is abandoned.
void DownloadedShared::EndFolderThreads(uint32_t waitMs) {
  std::vector<platform::Thread> all;
  {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    all.swap(folderThreads_);
  }
  for (auto& t : all)
    if (t.joinable() && !t.joinFor(waitMs)) t.abandon();
}

size_t DownloadedShared::FolderThreadCount() const {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  return folderThreads_.size();
}
