// The transfer phase's two ends as the polls see them: a planned start, a folder taken over
// without one, counts that go back, and a phase whose bytes all came between two polls.
#include <gtest/gtest.h>

#include "kestrix/download/procedure/transfer_phase.h"

using kcore::TransferPhase;

TEST(TransferPhase, TimesFromTheFirstPollThatSawBytesArrive) {
  TransferPhase phase;
  phase.Begin(400, 1000, 10'000);
  EXPECT_FALSE(phase.Observe(400, 1000, 10'200)) << "nothing new yet";
  EXPECT_FALSE(phase.Observe(300, 1000, 10'400)) << "a count that went back is no arrival";
  EXPECT_TRUE(phase.Observe(401, 1000, 10'600));
  EXPECT_FALSE(phase.Observe(900, 1000, 10'800)) << "only the first rise counts";
  const TransferPhase::Figures f = phase.Finish(11'600);
  EXPECT_TRUE(f.sawFirst);
  EXPECT_EQ(f.waitMs, 600u);
  EXPECT_EQ(f.transferMs, 1000u);
  EXPECT_EQ(f.bytes, 600u) << "the bytes that were missing at the start";
}

TEST(TransferPhase, WithoutABeginTheFirstPollIsTheStart) {
  TransferPhase phase;
  EXPECT_FALSE(phase.Observe(700, 1000, 5'000)) << "a folder taken over: its count is the start";
  EXPECT_TRUE(phase.Observe(750, 1000, 5'200));
  const TransferPhase::Figures f = phase.Finish(5'700);
  EXPECT_EQ(f.waitMs, 200u);
  EXPECT_EQ(f.transferMs, 500u);
  EXPECT_EQ(f.bytes, 300u);
}

TEST(TransferPhase, NoArrivalSeenCountsFromTheBegin) {
  TransferPhase phase;
  phase.Begin(0, 1000, 2'000);
  const TransferPhase::Figures f = phase.Finish(2'150);
  EXPECT_FALSE(f.sawFirst) << "every byte came between two polls";
  EXPECT_EQ(f.transferMs, 150u);
  EXPECT_EQ(f.bytes, 1000u);
  EXPECT_EQ(TransferPhase().Finish(0).bytes, 0u) << "nothing begun, nothing brought";
}
