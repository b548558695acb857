// sector_check_pool: the few threads that check the sectors of one accepted range beside the
// thread that accepts it, so that a range's signatures cost a fraction of their serial time on
// the download thread while its result stays synchronous.
//
// Contract:
//  - first_failure(count, check): runs check(k) for every k in [0, count), on the calling
//    thread and the pool's threads, and returns only when every call has ended. The result is
//    the smallest k whose check returned false, or count when all passed (the same answer as a
//    loop that stops at the first failure). A check that passes nothing is cheap to skip: once
//    a failure is known, larger k are not started.
//  - While another caller's job runs, a caller checks its sectors alone on its own thread.
//  - The threads start with the first job that can use them. stop_threads() ends and joins
//    them (waiting for a job they help with); the next job starts them again.
//  - library_sector_checks(): the process's pool (kWorkers threads), made on first use. Its
//    threads are ended before every fork (pthread_atfork), so a child starts from a process
//    without them and makes its own, and at unload.
//
// Thread-safety: first_failure may be called from any thread; check must be safe to call from
// several threads at once for different k.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class sector_check_pool {
 public:
  static constexpr unsigned kWorkers = 3;

  explicit sector_check_pool(unsigned workers) : workers_(workers) {}
  ~sector_check_pool() { stop_threads(); }
  sector_check_pool(const sector_check_pool&) = delete;
  sector_check_pool& operator=(const sector_check_pool&) = delete;

  uint32_t first_failure(uint32_t count, const std::function<bool(uint32_t)>& check);
  void stop_threads();

 private:
  struct job {
    const std::function<bool(uint32_t)>* check = nullptr;
    uint32_t count = 0;
    std::atomic<uint32_t> next{0};
    std::atomic<uint32_t> first_bad{0};
  };
  static void work(job& j);
  void run();
  void start_locked();
  friend sector_check_pool& library_sector_checks();

  const unsigned workers_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  job* current_ = nullptr;   // the job workers may join, under mutex_
  uint64_t generation_ = 0;  // raised with every new job
  unsigned helping_ = 0;     // workers inside the current job
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

sector_check_pool& library_sector_checks();
