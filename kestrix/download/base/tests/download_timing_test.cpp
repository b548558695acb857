// The timing record: the production values by default, and the [download] keys of the timing
// file over them.
#include "kestrix/download/base/download_timing.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/tests/test_dir.h"
#include "platform/timing_file.h"

// Loads twice, first without a timing file and then with one, to show that defaults hold except
// for the keys named under [download].
TEST(DownloadTiming, TimingFileShortensOnlyTheKeysItNames) {
  const kcore::DownloadTiming saved = kcore::downloadTiming();
  platform_test::TestDir dir;
  const std::string file = dir.file("timing.ini");
  // The upper-case key checks that case is ignored, and task_stop_ms under [servers] must not
  // reach the download record.
  platform_test::writeFile(file, "[download]\ndispatch_tick_ms=50\nCOMPARE_STALE_S=2\n[servers]\ntask_stop_ms=1\n");

  ::unsetenv(platform::kTimingFileEnv);
  kcore::LoadDownloadTiming();
  EXPECT_EQ(kcore::downloadTiming().dispatch_tick_ms, 3000u);
  EXPECT_EQ(kcore::downloadTiming().task_stop_ms, 5000u);

  ::setenv(platform::kTimingFileEnv, file.c_str(), 1);
  kcore::LoadDownloadTiming();
  ::unsetenv(platform::kTimingFileEnv);
  EXPECT_EQ(kcore::downloadTiming().dispatch_tick_ms, 50u);
  EXPECT_EQ(kcore::downloadTiming().compare_stale_s, 2u);
  EXPECT_EQ(kcore::downloadTiming().task_stop_ms, 5000u) << "another component's section";
  EXPECT_EQ(kcore::downloadTiming().thread_period_ms, 1000u);
  // The record is shared by the whole process, so later tests would otherwise run with the
  // shortened times.
  kcore::downloadTiming() = saved;
}
