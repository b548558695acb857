/*
 * Checks the text form of memory figures and the reading of a status file, both for a missing file
 * and for the process's own.
 */
#include "swarmelsrv/base/memory_counters.h"

#include <gtest/gtest.h>

namespace swarmelsrv {
namespace {

TEST(MemoryCounters, GroupedIsRightAlignedIn15WithCommas) {
  const struct {
    uint64_t n;
    const char* text;
  } cases[] = {
      {0, "              0"},
      {999, "            999"},
      {1000, "          1,000"},
      {1263616, "      1,263,616"},
      {999999999999, "999,999,999,999"},
      {1000000000000, "1,000,000,000,000"},  // wider than the column: never cut
  };
  for (const auto& c : cases) EXPECT_EQ(MemoryCounters::grouped(c.n), c.text) << c.n;
}

TEST(MemoryCounters, UnreadableFileKeepsTheFigures) {
  MemoryCounters m("/nonexistent/status");
  // Nothing was read before, so the figure kept is the initial 0.
  EXPECT_EQ(m.refresh().workingSet, 0u);
  MemoryFigures own;
  ASSERT_TRUE(MemoryCounters::read("/proc/self/status", own));
  EXPECT_GT(own.workingSet, 0u);
  EXPECT_GE(own.peakWorkingSet, own.workingSet);
}

}  // namespace
}  // namespace swarmelsrv
