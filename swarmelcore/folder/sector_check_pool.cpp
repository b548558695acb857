#include "swarmelcore/folder/sector_check_pool.h"

#include <pthread.h>

// Called with mutex_ held; a stop in progress starts nothing.
void sector_check_pool::start_locked() {
  if (stop_ || !threads_.empty()) return;
  for (unsigned i = 0; i < workers_; ++i) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      break;  // fewer threads: the callers do more of the work themselves
    }
    pthread_setname_np(threads_.back().native_handle(), "sector-check");
  }
}

void sector_check_pool::stop_threads() {
  std::vector<std::thread> ending;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    ending.swap(threads_);
  }
  wake_.notify_all();
  for (std::thread& t : ending) t.join();
  std::lock_guard lock(mutex_);
  stop_ = false;
}

void sector_check_pool::work(job& j) {
  for (;;) {
    const uint32_t k = j.next.fetch_add(1, std::memory_order_relaxed);
    if (k >= j.count || k > j.first_bad.load(std::memory_order_relaxed)) return;
    if ((*j.check)(k)) continue;
    uint32_t seen = j.first_bad.load(std::memory_order_relaxed);
    while (k < seen && !j.first_bad.compare_exchange_weak(seen, k, std::memory_order_relaxed)) {
    }
  }
}

void sector_check_pool::run() {
  uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || (current_ != nullptr && generation_ != seen); });
    if (stop_) return;
    seen = generation_;
    job* j = current_;
    ++helping_;
    lock.unlock();
    work(*j);
    lock.lock();
    if (--helping_ == 0) idle_.notify_all();
  }
}

uint32_t sector_check_pool::first_failure(uint32_t count, const std::function<bool(uint32_t)>& check) {
  job j;
  j.check = &check;
  j.count = count;
  j.first_bad.store(count, std::memory_order_relaxed);
  bool shared = false;
  if (count > 1 && workers_ != 0) {
    std::lock_guard lock(mutex_);
    start_locked();
    if (current_ == nullptr && !threads_.empty()) {
      current_ = &j;
      ++generation_;
      shared = true;
    }
  }
  if (shared) wake_.notify_all();
  work(j);
  if (shared) {
    // No worker joins after this; those inside finish the sector they hold.
    std::unique_lock lock(mutex_);
    current_ = nullptr;
    idle_.wait(lock, [&] { return helping_ == 0; });
  }
  return j.first_bad.load(std::memory_order_relaxed);
}

sector_check_pool& library_sector_checks() {
  static sector_check_pool pool(sector_check_pool::kWorkers);
  // The pool's lock is held across the fork, so the child's copy is never taken by a thread it
  // does not have.
  [[maybe_unused]] static const int at_fork = pthread_atfork(
      [] {
        library_sector_checks().stop_threads();
        library_sector_checks().mutex_.lock();
      },
      [] { library_sector_checks().mutex_.unlock(); }, [] { library_sector_checks().mutex_.unlock(); });
  return pool;
}
