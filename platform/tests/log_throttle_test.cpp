#include "platform/log_throttle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::LogThrottle;
using namespace std::chrono_literals;

TEST(LogThrottle, OneLinePerKeyPerWindowWithTheHeldCount) {
  LogThrottle t(60s);
  const auto t0 = LogThrottle::Clock::time_point{} + 1h;
  uint64_t held = 99;
  EXPECT_TRUE(t.admit("10.0.0.5", t0, &held));
  EXPECT_EQ(held, 0u);
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(t.admit("10.0.0.5", t0 + 59s));
  // Another key is not held back by the first.
  EXPECT_TRUE(t.admit("10.0.0.6", t0 + 1s));
  EXPECT_TRUE(t.admit("10.0.0.5", t0 + 60s, &held));
  EXPECT_EQ(held, 1000u);
  // The window runs from the last admitted line, not from the first one.
  EXPECT_FALSE(t.admit("10.0.0.5", t0 + 119s));
  EXPECT_TRUE(t.admit("10.0.0.5", t0 + 120s, &held));
  EXPECT_EQ(held, 1u);
}

TEST(LogThrottle, ManyKeysStayBoundedAndNewKeysStillGetALine) {
  LogThrottle t(60s, 8);
  const auto t0 = LogThrottle::Clock::time_point{} + 1h;
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(t.admit("k" + std::to_string(i), t0 + std::chrono::milliseconds(i)));
  EXPECT_LE(t.trackedKeys(), 8u);
  // The newest keys are still held back; expired ones make room first.
  EXPECT_FALSE(t.admit("k999", t0 + 2s));
  EXPECT_TRUE(t.admit("fresh", t0 + 2h));
  EXPECT_LE(t.trackedKeys(), 8u);
}

}  // namespace
