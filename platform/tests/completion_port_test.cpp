/*
 * Exercises a queue that threads post completion entries to and take them from. The
 * single-threaded tests fix the basic contract: first in, first out, a time-out that really
 * elapses, and a batch call with an upper limit. The threaded ones count what arrives, so a lost
 * or doubled entry shows up as a wrong total. Closing follows one rule throughout: it refuses new
 * posts but leaves queued entries to be taken, so a consumer may stop only when the port is both
 * closed and empty.
 */
#include "platform/completion_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/waitable.h"
#include "platform/win_error.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(CompletionPort, HandsOutEntriesInOrderAndTimesOutWhenEmpty) {
  CompletionPort port;
  int a = 0, b = 0;
  ASSERT_EQ(port.post(10, 1, &a), kErrorSuccess);
  // The largest values of both number fields must come through unchanged, so neither can be
  // reserved as an internal marker.
  ASSERT_EQ(port.post(0xFFFFFFFFu, UINTPTR_MAX, &b), kErrorSuccess);
  auto first = port.get(0);
  // An infinite wait is harmless here because the second entry is already queued.
  auto second = port.get(kInfinite);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->bytes, 10u);
  EXPECT_EQ(first->key, 1u);
  EXPECT_EQ(first->overlapped, &a);
  EXPECT_EQ(second->bytes, 0xFFFFFFFFu);
  EXPECT_EQ(second->key, UINTPTR_MAX);
  EXPECT_EQ(second->overlapped, &b);

  EXPECT_FALSE(port.get(0));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(port.get(30));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);
  EXPECT_FALSE(port.closed());
}

TEST(CompletionPort, CloseWakesEveryWaiterRefusesPostsAndKeepsQueuedEntries) {
  CompletionPort port;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      if (!port.get(kInfinite)) ++woken;
    });
  const auto limit = std::chrono::steady_clock::now() + 10s;
  // Closing before the four threads are blocked would only test get() on a closed port, not the
  // waking of waiters. The limit turns a thread that never starts waiting into a failure instead
  // of a hang.
  while (port.waitingThreads() != 4) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit);
    std::this_thread::yield();
  }
  port.close();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 4);
  EXPECT_EQ(port.post(1, 1, nullptr), kErrorInvalidHandle);
  EXPECT_EQ(port.pending(), 0u);

  // A second port covers the other half of closing: an entry queued before close() is still handed
  // out, and only then does get() report nothing.
  CompletionPort draining;
  ASSERT_EQ(draining.post(7, 7, nullptr), kErrorSuccess);
  draining.close();
  auto left = draining.get(kInfinite);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->key, 7u);
  EXPECT_FALSE(draining.get(kInfinite)) << "a closed, empty port must not block";
}

// 16 producers and 16 consumers: every entry arrives exactly once, nothing deadlocks.
TEST(CompletionPort, ManyProducersAndConsumersReceiveEveryEntryExactlyOnce) {
  constexpr int kThreads = 16;
  constexpr int kPerProducer = 5000;
  constexpr int kTotal = kThreads * kPerProducer;
  CompletionPort port;
  // Array make_unique value-initialises its elements, so the counters start at zero.
  auto seen = std::make_unique<std::atomic<int>[]>(kTotal);
  std::vector<int> tags(kTotal);
  std::atomic<uint64_t> bytesReceived{0};
  std::atomic<int> received{0};

  std::vector<std::thread> consumers;
  for (int c = 0; c < kThreads; ++c)
    consumers.emplace_back([&] {
      for (;;) {
        // The short wait makes time-outs frequent while posts are arriving, which mixes both ways
        // out of get().
        auto e = port.get(2);
        // The order of the two checks matters. Once closed() is true no post can add an entry, so
        // an empty queue stays empty. Checked the other way round, an entry could arrive between
        // the two and be left behind.
        if (!e) {
          // After close() the queue only drains, so closed and empty means done.
          if (port.closed() && port.pending() == 0) return;
          continue;
        }
        ASSERT_LT(e->key, static_cast<uintptr_t>(kTotal));
        EXPECT_EQ(e->overlapped, &tags[e->key]);
        seen[e->key].fetch_add(1);
        bytesReceived += e->bytes;
        ++received;
      }
    });
  std::vector<std::thread> producers;
  uint64_t bytesPosted = 0;
  for (int p = 0; p < kThreads; ++p) {
    // Summed on the main thread, so it needs no atomic. The total is 3 * (0 + ... + 79999) =
    // 9599880000, which is more than 32 bits hold.
    for (int i = 0; i < kPerProducer; ++i) bytesPosted += static_cast<uint64_t>(p * kPerProducer + i) * 3;
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        // Gives each entry its own number: producer 2 at i = 5 posts 10005, since producer 1 ends
        // at 9999.
        const int k = p * kPerProducer + i;
        ASSERT_EQ(port.post(static_cast<uint32_t>(k) * 3, static_cast<uintptr_t>(k), &tags[k]),
                  kErrorSuccess);
        if (i % 1024 == 0) std::this_thread::yield();
      }
    });
  }
  // The producers must finish before close(), because a post to a closed port fails and would trip
  // their assertion.
  for (auto& t : producers) t.join();
  port.close();
  for (auto& t : consumers) t.join();

  EXPECT_EQ(received, kTotal);
  EXPECT_EQ(bytesReceived, bytesPosted);
  int wrong = 0;
  for (int k = 0; k < kTotal; ++k) wrong += seen[k] != 1;
  EXPECT_EQ(wrong, 0) << "entries lost or delivered twice";
  EXPECT_EQ(port.pending(), 0u);
}

// Posts timed to land while waits with 1 ms time-outs expire: an entry handed to a waiter whose
// time-out strikes at that moment must still reach it.
TEST(CompletionPort, EntriesPostedAsWaitsTimeOutAreNotLost) {
  constexpr int kRounds = 150;
  constexpr int kPerRound = 4;
  CompletionPort port;
  std::atomic<int> received{0};
  std::vector<std::thread> consumers;
  for (int c = 0; c < kPerRound; ++c)
    consumers.emplace_back([&] {
      for (;;) {
        if (port.get(1))
          ++received;
        else if (port.closed() && port.pending() == 0)
          return;
      }
    });
  for (int r = 0; r < kRounds; ++r) {
    // Sleeps run from 900 to 1180 microseconds in steps of 40, so the posts sweep across the
    // moment the 1 ms waits expire.
    std::this_thread::sleep_for(std::chrono::microseconds(900 + 40 * (r % 8)));
    for (int i = 0; i < kPerRound; ++i) ASSERT_EQ(port.post(1, static_cast<uintptr_t>(r), nullptr), kErrorSuccess);
  }
  port.close();
  for (auto& t : consumers) t.join();
  EXPECT_EQ(received, kRounds * kPerRound);
}

TEST(CompletionPort, GetManyTakesWhatIsQueuedInOrderUpToItsLimit) {
  CompletionPort port;
  Completion out[CompletionPort::kMaxGetMany + 8];
  for (uintptr_t k = 0; k < 300; ++k) ASSERT_EQ(port.post(1, k, nullptr), kErrorSuccess);
  // A caller asking for more than the limit still gets at most 256 per wait.
  ASSERT_EQ(port.getMany(out, std::size(out), 0), CompletionPort::kMaxGetMany);
  // The keys were posted in rising order, so key equal to index proves order as well as
  // completeness.
  for (uintptr_t k = 0; k < CompletionPort::kMaxGetMany; ++k) ASSERT_EQ(out[k].key, k);
  ASSERT_EQ(port.getMany(out, 10, 0), 10u);
  EXPECT_EQ(out[0].key, 256u);
  // Of 300 entries, 256 and then 10 are gone, which leaves 34, with keys 266 to 299.
  ASSERT_EQ(port.getMany(out, 100, kInfinite), 34u) << "takes only what is there, without waiting for more";
  EXPECT_EQ(out[33].key, 299u);
  // With room for no entries the call returns at once, even with an infinite time-out.
  EXPECT_EQ(port.getMany(out, 0, kInfinite), 0u);

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(port.getMany(out, 4, 30), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);

  // A waiter woken by a post returns with that entry at once.
  std::thread poster([&] {
    while (port.waitingThreads() == 0) std::this_thread::yield();
    // Posted only after the main thread is seen waiting, so the entry has to wake it rather than
    // be found in the queue.
    ASSERT_EQ(port.post(5, 42, nullptr), kErrorSuccess);
  });
  ASSERT_EQ(port.getMany(out, 4, 10000), 1u);
  EXPECT_EQ(out[0].key, 42u);
  poster.join();

  port.close();
  EXPECT_EQ(port.getMany(out, 4, kInfinite), 0u) << "closed and empty returns at once";
}

}  // namespace
}  // namespace platform
