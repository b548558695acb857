/*
 * Exercises events, semaphores and waitForMultiple: which object a wait picks, what it consumes,
 * and when blocked threads wake. Single-threaded cases pass a timeout of 0 or a few milliseconds,
 * so the result comes straight from the objects' state. Threaded cases start the waiters, use
 * awaitWaiters to see them registered on an object, and only then signal, so the wake-up of a
 * blocked thread is tested and not an immediate success. Results are read after a join or through
 * an atomic counter.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

// Spins until `done()` holds (the threads under test are blocked or have run), at most 10 s.
template <class Pred>
void awaitUntil(Pred done) {
  // The limit is fixed once, before the loop, so a condition that never holds ends as a test
  // failure instead of a hang.
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "condition never reached";
    std::this_thread::yield();
  }
}

// The comparison is for equality, so n must be the full number of threads blocked on the object; a
// count that stays above n runs into the time limit.
void awaitWaiters(const Waitable& o, std::size_t n) {
  awaitUntil([&] { return o.waitingThreads() == n; });
}

TEST(WaitAny, LowestSignalledIndexWinsAndOnlyItIsConsumed) {
  {
    // Both events start set. The first wait takes only a, so the second finds a clear and returns
    // index 1 for b.
    Event a(EventReset::Auto, true), b(EventReset::Auto, true);
    EXPECT_EQ(waitForMultiple({&a, &b}, false, 0), kWaitObject0);
    EXPECT_FALSE(a.isSet());
    EXPECT_TRUE(b.isSet());
    EXPECT_EQ(waitForMultiple({&a, &b}, false, 0), kWaitObject0 + 1);
    EXPECT_FALSE(b.isSet());
  }
  {
    Event stop(EventReset::Auto, true);
    Semaphore work(2, 5);
    EXPECT_EQ(waitForMultiple({&stop, &work}, false, 0), kWaitObject0);
    // The semaphore was also available but lost to index 0, so its count is still 2; the next wait
    // takes one unit and leaves 1.
    EXPECT_EQ(work.count(), 2);
    EXPECT_EQ(waitForMultiple({&stop, &work}, false, 0), kWaitObject0 + 1);
    EXPECT_EQ(work.count(), 1);
  }
  {
    Semaphore work(1, 1);
    // With manual reset, the wait that reports index 1 leaves the event set, unlike the auto-reset
    // events above.
    Event exitEvent(EventReset::Manual, true);
    EXPECT_EQ(waitForMultiple({&work, &exitEvent}, false, 0), kWaitObject0);
    EXPECT_EQ(work.count(), 0);
    EXPECT_EQ(waitForMultiple({&work, &exitEvent}, false, 0), kWaitObject0 + 1);
    EXPECT_TRUE(exitEvent.isSet());
  }
  {
    Event none(EventReset::Auto);
    Semaphore empty(0, 1);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(waitForMultiple({&none, &empty}, false, 30), kWaitTimeout);
    // Only the lower bound is checked, because a loaded machine may return later than 30 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);
    EXPECT_EQ(waitForMultiple({&none, &empty}, false, 0), kWaitTimeout);
  }
}

TEST(WaitAny, BlockedWaiterGetsTheObjectSignalledLater) {
  auto exitEvent = std::make_shared<Event>(EventReset::Manual);
  auto stop = std::make_shared<Event>(EventReset::Auto);
  auto work = std::make_shared<Semaphore>(0, 10);
  // Starts as a failure value so that a result never written cannot pass. The plain variable needs
  // no atomic because it is read after join.
  uint32_t got = kWaitFailed;
  std::thread t([&] { got = waitForMultiple({exitEvent.get(), stop.get(), work.get()}, false, kInfinite); });
  awaitWaiters(*work, 1);
  ASSERT_EQ(work->release(2), 0u);
  t.join();
  EXPECT_EQ(got, kWaitObject0 + 2);
  // The release added two units and the single wait-any took one, leaving 1.
  EXPECT_EQ(work->count(), 1);
  EXPECT_FALSE(stop->isSet());
}

TEST(WaitAll, TakesNothingUntilAllAreSignalledThenConsumesAll) {
  Event a(EventReset::Auto), b(EventReset::Auto);
  Semaphore s(1, 3);
  a.set();
  // b is clear, so the wait times out, and a and s must keep their state although both were
  // signalled throughout.
  EXPECT_EQ(waitForMultiple({&a, &b, &s}, true, 10), kWaitTimeout);
  EXPECT_TRUE(a.isSet());
  EXPECT_EQ(s.count(), 1);

  uint32_t got = kWaitFailed;
  std::thread t([&] { got = waitForMultiple({&a, &b, &s}, true, kInfinite); });
  awaitWaiters(b, 1);
  // While the wait-all is pending, a and s stay available to anyone else.
  EXPECT_TRUE(a.wait(0));
  // The wait(0) above consumed a, so it is set again. Now a and s are signalled and b alone holds
  // the wait back.
  a.set();
  EXPECT_EQ(b.waitingThreads(), 1u) << "one signalled object of three must not complete a wait-all";
  b.set();
  t.join();
  EXPECT_EQ(got, kWaitObject0);
  EXPECT_FALSE(a.isSet());
  EXPECT_FALSE(b.isSet());
  EXPECT_EQ(s.count(), 0);
}

TEST(WaitAll, ManualResetEventsStaySetAfterSuccess) {
  Event m(EventReset::Manual, true);
  Semaphore s(2, 2);
  EXPECT_EQ(waitForMultiple({&m, &s}, true, 0), kWaitObject0);
  EXPECT_TRUE(m.isSet());
  EXPECT_EQ(s.count(), 1);
}

TEST(WaitForMultiple, RejectsInvalidListsWithoutConsuming) {
  Event e(EventReset::Auto, true);
  // Repeating e is legal in a wait-any, so this list can be refused only for its length.
  std::vector<Waitable*> tooMany(kMaximumWaitObjects + 1, &e);
  struct Case {
    const char* name;
    std::vector<Waitable*> objects;
    bool waitAll;
  } cases[] = {
      {"empty", {}, false},
      {"null entry", {&e, nullptr}, false},
      {"duplicate in wait-all", {&e, &e}, true},
      {"more than the maximum", tooMany, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(waitForMultiple(c.objects, c.waitAll, 0), kWaitFailed) << c.name;
    // e starts set and is shared by the cases, so one that consumed it would show here and also
    // spoil the final wait.
    EXPECT_TRUE(e.isSet()) << c.name;
  }
  // A wait-any may list an object twice; the first position answers.
  EXPECT_EQ(waitForMultiple({&e, &e}, false, 0), kWaitObject0);
}

TEST(Event, ManualResetReleasesEveryWaiterAndStaysSet) {
  auto e = std::make_shared<Event>(EventReset::Manual);
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      if (e->wait()) ++released;
    });
  awaitWaiters(*e, 4);
  e->set();
  for (auto& t : threads) t.join();
  EXPECT_EQ(released, 4);
  EXPECT_TRUE(e->isSet());
  EXPECT_TRUE(e->wait(0));
  e->reset();
  // After the reset nothing signals the event, so the wait must give up after 5 ms.
  EXPECT_FALSE(e->wait(5));
}

TEST(Event, AutoResetReleasesExactlyOneWaiterPerSet) {
  Event e(EventReset::Auto);
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      if (e.wait()) ++released;
    });
  awaitWaiters(e, 3);
  for (int round = 1; round <= 3; ++round) {
    e.set();
    // A new set before the previous release is seen could merge with it, since an event holds no
    // count; each round therefore waits for its own thread.
    awaitUntil([&] { return released == round; });
    EXPECT_EQ(e.waitingThreads(), 3u - static_cast<std::size_t>(round));
    EXPECT_FALSE(e.isSet()) << "the release must consume the event";
  }
  for (auto& t : threads) t.join();
  e.set();
  EXPECT_TRUE(e.isSet()) << "with no waiter the event stays set";
}

TEST(Semaphore, ReleaseReportsPreviousCountAndRefusesToPassTheMaximum) {
  Semaphore s(1, 3);
  // A semaphore count cannot be -1, so reading 1 afterwards proves that release wrote the previous
  // count.
  int32_t previous = -1;
  EXPECT_EQ(s.release(2, &previous), 0u);
  EXPECT_EQ(previous, 1);
  // The count is already 3 of 3, so the release is refused as a whole and the count stays put.
  EXPECT_EQ(s.release(1, &previous), 298u);
  EXPECT_EQ(s.count(), 3);
  EXPECT_EQ(s.release(0), 87u);
  EXPECT_EQ(s.release(-1), 87u);
  EXPECT_EQ(s.count(), 3);

  EXPECT_THROW(Semaphore(2, 1), std::invalid_argument);
  EXPECT_THROW(Semaphore(-1, 1), std::invalid_argument);
  EXPECT_THROW(Semaphore(0, 0), std::invalid_argument);
}

TEST(Semaphore, ReleaseOfNWakesNWaiters) {
  Semaphore s(0, 10);
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      if (s.wait()) ++released;
    });
  awaitWaiters(s, 4);
  ASSERT_EQ(s.release(3), 0u);
  awaitUntil([&] { return released == 3; });
  EXPECT_EQ(s.waitingThreads(), 1u);
  // All three units went to the woken threads, so the fourth stays blocked with nothing left to
  // take.
  EXPECT_EQ(s.count(), 0);
  ASSERT_EQ(s.release(2), 0u);
  for (auto& t : threads) t.join();
  // The second release gave two units to the one remaining waiter, so one is left over.
  EXPECT_EQ(s.count(), 1);
}

// Workers wait on {exit, work}; every unit released is taken exactly once and none is lost.
TEST(Semaphore, WorkersTakeEveryUnitUnderContention) {
  auto exitEvent = std::make_shared<Event>(EventReset::Manual);
  // The maximum of 1048576 is far above the 20000 units produced, so release cannot be refused
  // even if no worker runs.
  auto work = std::make_shared<Semaphore>(0, 1 << 20);
  constexpr int kUnits = 20000;
  std::atomic<int> taken{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i)
    workers.emplace_back([&] {
      for (;;) {
        const uint32_t r = waitForMultiple({exitEvent.get(), work.get()}, false, kInfinite);
        // Index 0 is the exit event, so a worker leaves on it, or on a failed wait, without
        // counting a unit.
        if (r != kWaitObject0 + 1) return;
        ++taken;
      }
    });
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&] {
      for (int i = 0; i < kUnits / 4; ++i) ASSERT_EQ(work->release(1), 0u);
    });
  for (auto& t : producers) t.join();
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (taken < kUnits && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  // Set only after the units are taken or the limit passes: exit has the lower index and would win
  // over remaining work, leaving units behind.
  exitEvent->set();
  for (auto& t : workers) t.join();
  EXPECT_EQ(taken, kUnits);
  EXPECT_EQ(work->count(), 0);
}

}  // namespace
}  // namespace platform
