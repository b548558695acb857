#include "swarmelcore/folder/sector_check_pool.h"

#include <pthread.h>

sector_check_pool::sector_check_pool(unsigned workers) {
  for (unsigned i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      break;  // fewer threads: the callers do more of the work themselves
    }
    pthread_setname_np(threads_.back().native_handle(), "sector-check");
  }
}

sector_check_pool::~sector_check_pool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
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
  if (count > 1 && !threads_.empty()) {
    std::lock_guard lock(mutex_);
    if (current_ == nullptr) {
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
  return pool;
}
