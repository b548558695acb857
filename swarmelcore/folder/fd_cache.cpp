/*
 * Keeps open descriptors in a recency list, with an index that finds a file's list node directly.
 * Both structures change together, and one counter shared by all caches tracks how many
 * descriptors are held.
 */
#include "swarmelcore/folder/fd_cache.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace {

std::atomic<int64_t> g_budget_override{0};
std::atomic<int64_t> g_kept{0};

// Half the current soft limit: read each time, since the host may raise it at any moment.
int64_t budget() {
  if (int64_t v = g_budget_override.load()) return v;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 512;
  return std::max<int64_t>(8, static_cast<int64_t>(lim.rlim_cur / 2));
}

}  // namespace

void fd_cache::set_budget_for_test(int64_t value) { g_budget_override.store(value); }
int64_t fd_cache::descriptors_kept() { return g_kept.load(); }

int fd_cache::find(uint32_t file) {
  auto it = index_.find(file);
  if (it == index_.end()) return -1;
  // Splicing moves the node without invalidating its iterator, so the index needs no update.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

bool fd_cache::keep(uint32_t file, int fd) {
  drop(file);
  // The slot is claimed before the check, so caches on other threads see it. With a budget of 8,
  // the eighth descriptor fits (7 before) and the ninth evicts one.
  if (g_kept.fetch_add(1) >= budget()) {
    if (index_.empty()) {
      g_kept.fetch_sub(1);
      return false;
    }
    evict_oldest();
  }
  order_.emplace_front(file, fd);
  index_[file] = order_.begin();
  return true;
}

int fd_cache::take(uint32_t file) {
  auto it = index_.find(file);
  if (it == index_.end()) return -1;
  const int fd = it->second->second;
  order_.erase(it->second);
  index_.erase(it);
  g_kept.fetch_sub(1);
  return fd;
}

void fd_cache::drop(uint32_t file) {
  const int fd = take(file);
  if (fd >= 0) ::close(fd);
}

// Needs a non-empty cache.
void fd_cache::evict_oldest() {
  const entry last = order_.back();
  order_.pop_back();
  index_.erase(last.first);
  ::close(last.second);
  g_kept.fetch_sub(1);
}

void fd_cache::clear() {
  for (const entry& e : order_) ::close(e.second);
  g_kept.fetch_sub(static_cast<int64_t>(order_.size()));
  order_.clear();
  index_.clear();
}
