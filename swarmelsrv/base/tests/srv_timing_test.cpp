/*
 * Checks loading a timing record from a file, directly and through the environment variable, and
 * the tick arithmetic of the millisecond clock. The loading tests write small INI files into a
 * temporary directory and compare the result with a default-constructed SrvTiming, so a changed
 * default seldom needs a change here. The clock test moves a manual clock by hand and needs no
 * sleeping.
 */
#include "swarmelsrv/base/srv_timing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/tests/test_dir.h"
#include "platform/win_error.h"
#include "swarmelsrv/base/ms_clock.h"

namespace swarmelsrv {
namespace {

TEST(SrvTiming, TheTimingFileOverridesFieldsOfItsOwnSection) {
  platform_test::TestDir dir;
  const std::string file = dir.file("timing.ini");
  // The section and two keys differ in case from the code's spelling and one key has spaces around
  // its equals sign, yet all must match. The retryStepMs of the other section must not be picked
  // up.
  platform_test::writeFile(file,
                           "[download]\nretryStepMs=1\n"
                           "[SwarmelSrv]\nretrystepms = 50\nTrackerWakeMs=20\npeakWindowMs=4294967295\n"
                           "liveLogPort=40001\nliveLogAddress=127.0.0.2\nliveLogGate=Global\\test-gate\n");
  SrvTiming t;
  std::string error;
  ASSERT_EQ(loadSrvTiming(file, t, error), 0u) << error;
  EXPECT_EQ(t.retryStepMs, 50u);
  EXPECT_EQ(t.trackerWakeMs, 20u);
  EXPECT_EQ(t.peakWindowMs, 4294967295u);
  EXPECT_EQ(t.liveLogPort, 40001);
  EXPECT_EQ(t.liveLogAddress, 0x7F000002u);
  EXPECT_EQ(t.liveLogGate, "Global\\test-gate");
  EXPECT_EQ(t.slowClientAgeMs, SrvTiming{}.slowClientAgeMs) << "keys not given keep their defaults";

  // The description reads back as the same record.
  platform_test::writeFile(file, "[swarmelsrv]\n" + describeSrvTiming(t));
  SrvTiming back;
  // Differs from both the default and the 50 in the file, so equality below shows that the file's
  // value was really loaded.
  back.retryStepMs = 1;
  ASSERT_EQ(loadSrvTiming(file, back, error), 0u) << error;
  // Comparing the descriptions compares the whole record at once.
  EXPECT_EQ(describeSrvTiming(back), describeSrvTiming(t));
}

TEST(SrvTiming, AMalformedFileChangesNothing) {
  platform_test::TestDir dir;
  const std::string file = dir.file("timing.ini");
  const struct {
    const char* line;
    uint32_t code;
  } cases[] = {
      {"retryStepMs=12abc", platform::kErrorInvalidData},
      {"retryStepMs=-1", platform::kErrorInvalidData},
      {"retryStepMs=4294967296", platform::kErrorInvalidData},
      {"retryStepMs=", platform::kErrorInvalidData},
      {"liveLogPort=0", platform::kErrorInvalidData},
      {"liveLogPort=65536", platform::kErrorInvalidData},
      {"liveLogAddress=localhost", platform::kErrorInvalidData},
      {"retryStepMillis=5", platform::kErrorInvalidParameter},
  };
  for (const auto& c : cases) {
    // The valid trackerWakeMs comes before the bad line, so a loader that wrote straight into the
    // record would leave 7 behind.
    platform_test::writeFile(file, std::string("[swarmelsrv]\ntrackerWakeMs=7\n") + c.line + "\n");
    SrvTiming t;
    std::string error;
    EXPECT_EQ(loadSrvTiming(file, t, error), c.code) << c.line;
    EXPECT_NE(error.find(file), std::string::npos) << error;
    EXPECT_EQ(t.trackerWakeMs, SrvTiming{}.trackerWakeMs) << c.line;
  }
  SrvTiming t;
  std::string error;
  EXPECT_EQ(loadSrvTiming(dir.file("missing.ini"), t, error), platform::kErrorFileNotFound);
}

TEST(SrvTiming, TheEnvironmentNamesTheFileOrNothing) {
  platform_test::TestDir dir;
  const std::string file = dir.file("t.ini");
  platform_test::writeFile(file, "[swarmelsrv]\ngoodbyeWaitMs=3\n");
  SrvTiming t;
  std::string error;
  ::unsetenv("KX_TIMING_FILE");
  ASSERT_EQ(srvTimingFromEnvironment(t, error), 0u);
  EXPECT_EQ(t.goodbyeWaitMs, 1232u);
  ::setenv("KX_TIMING_FILE", file.c_str(), 1);
  ASSERT_EQ(srvTimingFromEnvironment(t, error), 0u) << error;
  EXPECT_EQ(t.goodbyeWaitMs, 3u);
  ::setenv("KX_TIMING_FILE", dir.file("gone.ini").c_str(), 1);
  // A variable that names a missing file is an error, whereas an unset one is not.
  EXPECT_EQ(srvTimingFromEnvironment(t, error), platform::kErrorFileNotFound);
  ::unsetenv("KX_TIMING_FILE");
}

// The 32-bit tick wraps every 49.7 days; ages across the wrap stay right.
TEST(MsClock, AgesOnTheTickAreRightAcrossItsWrap) {
  // The tick starts 5000 ms before its wrap, so advancing by 4999 reaches 4294967295, the last
  // value before 0.
  ManualMsClock clock((uint64_t{1} << 32) - 5000);
  const uint32_t then = clock.tick();
  clock.advance(4999);
  EXPECT_FALSE(olderThan(clock.tick(), then, 131072));
  clock.advance(131072 - 4999);
  EXPECT_LT(clock.tick(), then) << "the tick has wrapped";
  // The tick is now 126072 and the start was 4294962296; their difference modulo 2^32 is 131072.
  EXPECT_EQ(elapsedMs(clock.tick(), then), 131072u);
  // An age equal to the limit is not yet older; one more millisecond is.
  EXPECT_FALSE(olderThan(clock.tick(), then, 131072));
  clock.advance(1);
  EXPECT_TRUE(olderThan(clock.tick(), then, 131072));

  const uint64_t a = steadyClock().nowMs();
  EXPECT_GE(steadyClock().nowMs(), a);
}

}  // namespace
}  // namespace swarmelsrv
