// The compare slot: one holder at a time, release by the holder only, and the dispatch thread's
// clearing of a slot left held by a game that no longer compares.
#include "kestrix/download/task/compare_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kestrix/common/tests/log_capture.h"
#include "kestrix/download/base/clock.h"
#include "kestrix/download/base/task_message_log.h"

using kcore::CompareSlot;
using kcore::RunningTaskList;
using kcore::RunningTaskView;

// Eight threads ask for one free slot at once, over 50 rounds, and exactly one may get it in each
// round.
TEST(CompareSlot, RacingTasksGetExactlyOneWinner) {
  constexpr int kThreads = 8;
  CompareSlot slot;
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> ready{0};
    std::atomic<int> winners{0};
    std::atomic<uint32_t> winner{0};
    std::vector<std::thread> tasks;
    for (uint32_t gid = 1; gid <= kThreads; ++gid)
      tasks.emplace_back([&, gid] {
        // Each thread reports in and spins until all 8 have done so, which makes the calls to
        // TryAcquire overlap as closely as possible. Without this, early threads could finish
        // before later ones had started.
        ++ready;
        while (ready < kThreads) std::this_thread::yield();
        if (slot.TryAcquire(gid)) {
          ++winners;
          winner = gid;
        }
      });
    for (auto& t : tasks) t.join();
    // Checked only after every thread is joined, so a failing assertion cannot leave the test with
    // threads still running.
    ASSERT_EQ(winners, 1);
    ASSERT_EQ(slot.GetHolder(), winner.load());
    // Frees the slot for the next round, which would otherwise have no winner.
    ASSERT_TRUE(slot.Release(winner));
  }
}

// Walks one slot through refusals and successes. A refused call must leave the holder as it was,
// which the GetHolder check after the foreign release confirms.
TEST(CompareSlot, OnlyTheHolderReleases) {
  LogCapture log;
  CompareSlot slot;
  // A free slot holds 0, which does not match 8006, so the release is refused.
  EXPECT_FALSE(slot.Release(8006)) << "a free slot";
  ASSERT_TRUE(slot.TryAcquire(8006));
  EXPECT_FALSE(slot.TryAcquire(8006)) << "the holder asking again";
  EXPECT_FALSE(slot.TryAcquire(9001));
  EXPECT_FALSE(slot.Release(9001));
  EXPECT_EQ(slot.GetHolder(), 8006u);
  EXPECT_TRUE(slot.Release(8006));
  EXPECT_EQ(slot.GetHolder(), 0u);
  EXPECT_TRUE(slot.TryAcquire(9001));

  EXPECT_TRUE(log.has("info require index compare ok,gameid=8006")) << log.text();
  EXPECT_TRUE(log.has("info free index compare fail,id=8006,in_id=9001")) << "holder first";
  EXPECT_TRUE(log.has("info free index compare ok,id=8006"));
}

TEST(CompareSlot, ClearIfStaleLooksOnlyAtOldSlotsOfGamesThatNoLongerCompare) {
  const std::string notInQueue = "check compare,game(8006) task is not in download task queue,clear it.";
  const std::string compareEnd = "check compare,game(8006) is not exist or compare end,clear it.";
  struct Case {
    const char* what;
    int64_t heldSeconds;
    std::vector<RunningTaskView> running;
    std::string message;  // empty: the slot stays held
  };
  // The first two cases fix the limit from both sides, 9 s and 10 s. The others vary one thing at
  // a time: which game runs, its state, and whether its thread lives. State 8 appears with a live
  // thread and with an ended one, so the last case can only be cleared because of the thread.
  const Case cases[] = {
      {"held 9 s, not running", 9, {}, ""},
      {"held 10 s, not running", 10, {}, notInQueue},
      {"held 10 s, only another game runs", 10, {{9001, true, 8}}, notInQueue},
      {"held a minute, waiting to compare", 60, {{8006, true, 8}}, ""},
      {"held a minute, comparing", 60, {{8006, true, 2}}, ""},
      {"held a minute, comparing (9)", 60, {{8006, true, 9}}, ""},
      {"held a minute, committing the merge", 60, {{8006, true, 10}}, ""},
      {"held 10 s, downloading", 10, {{8006, true, 3}}, compareEnd},
      {"held 10 s, thread ended", 10, {{8006, false, 8}}, compareEnd},
  };
  // Time moves only through AdvanceSeconds, so a slot held for a minute costs no real waiting.
  kcore::ManualClock clock;
  kcore::ScopedClock use(clock);
  // The message log is shared by the whole process; lines left by earlier tests are taken out so
  // that the counts below start from zero.
  kcore::TaskMessageLog::Instance().TakeAll();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    // A new slot for each case. The clock runs on from case to case, which does no harm because
    // the age is measured from the moment of taking.
    CompareSlot slot;
    ASSERT_TRUE(slot.TryAcquire(8006));
    clock.AdvanceSeconds(c.heldSeconds);
    slot.ClearIfStale(RunningTaskList(c.running));
    const std::vector<std::string> lines = kcore::TaskMessageLog::Instance().TakeAll();
    if (c.message.empty()) {
      EXPECT_EQ(slot.GetHolder(), 8006u);
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(slot.GetHolder(), 0u);
      EXPECT_TRUE(log.has("info " + c.message)) << log.text();
      ASSERT_EQ(lines.size(), 1u);
      // The stored line has 22 characters in front of the text, which are skipped before
      // comparing.
      EXPECT_EQ(lines[0].substr(22), c.message);
      EXPECT_TRUE(slot.TryAcquire(9001)) << "a cleared slot is free for the next game";
    }
  }
  // A slot that was never taken returns early on its holder of 0, whatever the clock says.
  CompareSlot idle;
  idle.ClearIfStale(RunningTaskList({}));
  EXPECT_EQ(idle.GetHolder(), 0u);
}
