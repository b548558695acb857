/*
 * Deletes batches of game folders, each on its own thread, and keeps a table of the games those
 * threads hold. Start enters a batch in the table and launches its thread; Work deletes the
 * folders, removes the entry and then resets the games in the database. StopAll closes the table
 * for good, signals the shared stop event and waits a bounded time for each thread. Object and
 * threads share one reference-counted state, whose lock decides whether a thread or StopAll
 * disposes of a handle.
 */
#include "kestrix/servers/cmdserver/gm_delete_threads.h"

#include <atomic>
#include <map>
#include <mutex>
#include <system_error>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/log.h"
#include "platform/thread.h"

namespace kestrix {

struct GmDeleteThreads::Shared {
  Options options;
  std::mutex lock;  // guards table and nextKey only
  struct Entry {
    std::set<uint32_t> ids;
    platform::Thread thread;
  };
  std::map<uint64_t, Entry> table;
  uint64_t nextKey = 1;
  // Read and changed under the lock, so a Start is either in the table before StopAll empties it
  // or refused.
  bool stopped = false;
  std::atomic<size_t> active{0};
};

GmDeleteThreads::GmDeleteThreads(Options options) : shared_(std::make_shared<Shared>()) {
  // StopAll sets the event without a null check, so one must exist. Manual reset keeps it set for
  // all threads, not just the first to see it.
  if (!options.stop) options.stop = std::make_shared<platform::Event>(platform::EventReset::Manual);
  shared_->options = std::move(options);
}

GmDeleteThreads::~GmDeleteThreads() { StopAll(); }

bool GmDeleteThreads::Holds(uint32_t gid) {
  std::lock_guard<std::mutex> hold(shared_->lock);
  for (const auto& [key, entry] : shared_->table)
    if (entry.ids.count(gid)) return true;
  return false;
}

size_t GmDeleteThreads::Active() const { return shared_->active.load(std::memory_order_acquire); }

bool GmDeleteThreads::Start(std::vector<GameFolderEntry> entries) {
  std::lock_guard<std::mutex> hold(shared_->lock);
  if (shared_->stopped) return false;
  const uint64_t key = shared_->nextKey++;
  Shared::Entry& entry = shared_->table[key];
  for (const auto& e : entries) entry.ids.insert(e.gid);
  // Counted before the thread exists; a quick thread could otherwise subtract first and wrap the
  // unsigned count below 0.
  shared_->active.fetch_add(1, std::memory_order_relaxed);
  try {
    // The thread's first look at the table waits for this lock, so its entry is complete by then.
    entry.thread = platform::Thread([shared = shared_, key, entries = std::move(entries)]() mutable {
      Run(std::move(shared), key, std::move(entries));
    }, "kx-gmdelete");
  } catch (const std::system_error& e) {
    kxlog()->warn("delete thread not started,err={}", e.what());
    shared_->table.erase(key);
    shared_->active.fetch_sub(1, std::memory_order_release);
    return false;
  }
  return true;
}

void GmDeleteThreads::Run(std::shared_ptr<Shared> shared, uint64_t key, std::vector<GameFolderEntry> entries) {
  Work(*shared, key, entries);
  // Runs after Work's early returns too, so abandoned threads are counted down as well; the
  // release pairs with the acquire in Active.
  shared->active.fetch_sub(1, std::memory_order_release);
}

void GmDeleteThreads::Work(Shared& shared, uint64_t key, const std::vector<GameFolderEntry>& entries) {
  const Options& o = shared.options;
  if (o.notifier) o.notifier->SetDownloadedPageReload();
  // Whatever the deletion throws, the steps below must still run, or the entry would stay and
  // Holds would report these games as busy.
  try {
    DeleteGameFolders(entries, o.stop, o.drives ? o.drives() : platform::DriveMap(), o.folders);
  } catch (...) {
  }
  {
    std::lock_guard<std::mutex> hold(shared.lock);
    auto it = shared.table.find(key);
    // No entry means StopAll has already taken the handle and is the one to join or abandon it.
    if (it != shared.table.end()) {
      // Our own handle: let it go, nobody joins us any more.
      it->second.thread.detach();
      shared.table.erase(it);
    }
  }
  if (platform::Thread::currentIsAbandoned()) return;
  if (o.notifier) o.notifier->SetDownloadedPageReload();
  std::set<uint32_t> ids;
  for (const auto& e : entries) ids.insert(e.gid);
  if (o.db && !ids.empty()) o.db->ResetGamesInDb(ids, 0, 0, true);
  // Asked again because StopAll may have given up on this thread during the database call.
  if (platform::Thread::currentIsAbandoned()) return;
  kxlog()->info("delete game path in thread over");
}

void GmDeleteThreads::StopAll() {
  std::vector<platform::Thread> threads;
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    if (shared_->stopped) return;
    shared_->stopped = true;
    shared_->options.stop->set();
    // Handles are moved out so the waiting happens without the lock: a finishing thread needs it
    // to look for its entry and would otherwise run into the timeout. Waits add up, so three stuck
    // threads at 500 ms take 1.5 s.
    for (auto& [key, entry] : shared_->table) threads.push_back(std::move(entry.thread));
    shared_->table.clear();
  }
  for (auto& t : threads) {
    if (!t.joinFor(shared_->options.joinMs)) {
      kxlog()->warn("delete game thread still running after {} ms,abandoned", shared_->options.joinMs);
      t.abandon();
    }
  }
}

}  // namespace kestrix
