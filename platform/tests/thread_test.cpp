#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/sync.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(Thread, FinishedEventIsSetWhenTheFunctionReturnsAndJoinsWaits) {
  Event go(EventReset::Manual);
  Event stop(EventReset::Manual);
  Thread t([&] { go.wait(); }, "sync-test");
  auto finished = t.finishedEvent();
  // The finished event waits together with other objects, the way a stop is watched.
  EXPECT_EQ(waitForMultiple({&stop, finished.get()}, false, 10), kWaitTimeout);
  EXPECT_FALSE(t.finished());
  EXPECT_FALSE(t.joinFor(10));
  EXPECT_TRUE(t.joinable());
  go.set();
  EXPECT_EQ(waitForMultiple({&stop, finished.get()}, false, kInfinite), kWaitObject0 + 1);
  EXPECT_TRUE(t.joinFor(kInfinite));
  EXPECT_FALSE(t.joinable());
  EXPECT_TRUE(finished->isSet()) << "the finished event is manual-reset";
  EXPECT_TRUE(t.joinFor(0)) << "joining again is harmless";
}

TEST(Thread, AbandonLeavesAStuckThreadRunningAndMarksIt) {
  // The stuck thread waits on an event the test releases at the end, so nothing outlives the test.
  auto release = std::make_shared<Event>(EventReset::Manual);
  auto sawAbandoned = std::make_shared<std::atomic<bool>>(false);
  const uint32_t before = Thread::abandonedCount();
  std::shared_ptr<Event> finished;
  {
    Thread t([release, sawAbandoned] {
      release->wait();
      *sawAbandoned = Thread::currentIsAbandoned();
    });
    finished = t.finishedEvent();
    EXPECT_FALSE(t.joinFor(20));
    const auto t0 = std::chrono::steady_clock::now();
    t.abandon();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_FALSE(t.joinable());
    EXPECT_TRUE(t.joinFor(0));
  }  // destroying an abandoned Thread must not block
  EXPECT_EQ(Thread::abandonedCount(), before + 1);
  EXPECT_FALSE(Thread::currentIsAbandoned());
  EXPECT_FALSE(finished->isSet());

  release->set();
  ASSERT_TRUE(finished->wait(10000));
  EXPECT_TRUE(*sawAbandoned) << "code in the abandoned thread must see the mark";
}

TEST(Thread, JoinFromTheThreadItselfFailsInsteadOfHanging) {
  Thread t;
  std::atomic<int> result{-1};
  Event started(EventReset::Manual);
  t = Thread([&] {
    started.wait();
    result = t.joinFor(kInfinite) ? 1 : 0;
  });
  started.set();
  t.join();
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace platform
