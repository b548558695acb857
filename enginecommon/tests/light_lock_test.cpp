#include "enginecommon/light_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Taken on one thread, released on another: the waiting third thread gets it then, not before.
TEST(LightLock, HandedOverAcrossThreads) {
  light_lock lock;
  std::atomic<bool> taken_by_first{false}, waiter_got_it{false};
  std::thread first([&] {
    lock.acquire();
    taken_by_first = true;
  });
  first.join();
  ASSERT_TRUE(taken_by_first);
  std::thread waiter([&] {
    lock.acquire();
    waiter_got_it = true;
    lock.release();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(waiter_got_it);
  lock.release();  // neither the taker nor the waiter
  waiter.join();
  EXPECT_TRUE(waiter_got_it);
  lock.acquire();  // free again
  lock.release();
}

TEST(LightLock, ExcludesUnderContention) {
  light_lock lock;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard<light_lock> g(lock);
        counter = counter + 1;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 8 * 20000);
}

}  // namespace
