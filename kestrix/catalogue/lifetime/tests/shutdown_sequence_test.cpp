/*
 * Exercises the ordered teardown and the version comparison that share this folder. The teardown
 * tests register callbacks on a local ShutdownSequence, run it and compare the recorded order with
 * the stage order: tasks, sync, clients, database. The version tests work on one process-wide
 * value, so they expect the base version on entry and restore it before they return.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/catalogue/lifetime/diskless_server_version.h"
#include "kestrix/catalogue/lifetime/shutdown_sequence.h"
#include "kestrix/common/tests/log_capture.h"
#include "platform/event.h"
#include "platform/tests/test_dir.h"
#include "platform/thread.h"

using kestrix::ShutdownSequence;
using kestrix::ShutdownStage;

namespace {

// The names and kStages are parallel: index i is both the stage's name and its place in the
// required order.
const std::vector<std::string> kRequired = {"tasks", "sync", "clients", "db"};
const std::array<ShutdownStage, 4> kStages = {ShutdownStage::DownloadTasks, ShutdownStage::CatalogueSync,
                                              ShutdownStage::ServerClients, ShutdownStage::LocalDatabase};

TEST(ShutdownSequence, EndsInStageOrderWhateverTheOrderOfFirstUse) {
  std::array<int, 4> firstUse = {0, 1, 2, 3};
  // The array starts sorted, so next_permutation goes through all 24 orders before it returns
  // false.
  do {
    ShutdownSequence sequence;
    std::vector<std::string> ran;
    for (int i : firstUse) {
      sequence.add(kStages[i], kRequired[i], [&ran, i](bool) {
        ran.push_back(kRequired[i]);
      });
    }
    // run() returns the names in the order they ended, which must agree with what the callbacks
    // recorded themselves.
    EXPECT_EQ(sequence.run(), kRequired);
    EXPECT_EQ(ran, kRequired);
    EXPECT_TRUE(sequence.run().empty());  // once only
  } while (std::next_permutation(firstUse.begin(), firstUse.end()));
}

TEST(ShutdownSequence, ObjectsBuiltDuringTheEndStillEndInTheirTurn) {
  ShutdownSequence sequence;
  std::vector<std::string> ran;
  sequence.add(ShutdownStage::CatalogueSync, "sync", [&](bool) {
    ran.push_back("sync");
    // Built while the sync ends: a later stage still ends it, a passed stage refuses it.
    EXPECT_TRUE(sequence.add(ShutdownStage::LocalDatabase, "db", [&](bool) { ran.push_back("db"); }));
    EXPECT_FALSE(sequence.add(ShutdownStage::DownloadTasks, "late tasks", [&](bool) { ran.push_back("late"); }));
  });
  // Within one stage the last added ends first, hence "second client" before "first client" in the
  // expected list.
  sequence.add(ShutdownStage::ServerClients, "first client", [&](bool) { ran.push_back("first client"); });
  sequence.add(ShutdownStage::ServerClients, "second client", [&](bool) { ran.push_back("second client"); });
  sequence.run();
  EXPECT_EQ(ran, (std::vector<std::string>{"sync", "second client", "first client", "db"}));
}

TEST(ShutdownSequence, ConcurrentFirstUsesAllEnd) {
  ShutdownSequence sequence;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&sequence, t] {
      // Each thread starts at a different stage and cycles through all four, so additions to one
      // stage collide: thread 3 at i = 2 adds "sync", since 5 % 4 is 1.
      for (int i = 0; i < 50; ++i) sequence.add(kStages[(t + i) % 4], kRequired[(t + i) % 4], [](bool) {});
    });
  }
  for (auto& t : threads) t.join();
  const std::vector<std::string> ended = sequence.run();
  // 8 threads times 50 additions; a lost registration would make this smaller. The sort check then
  // compares stages only, because the order within a stage depends on thread timing.
  ASSERT_EQ(ended.size(), 400u);
  EXPECT_TRUE(std::is_sorted(ended.begin(), ended.end(), [](const std::string& a, const std::string& b) {
    return std::find(kRequired.begin(), kRequired.end(), a) < std::find(kRequired.begin(), kRequired.end(), b);
  }));
}

TEST(ShutdownSequence, NothingIsReleasedOnceAThreadWasAbandoned) {
  // The count is process-wide: a test that ran earlier in this process may have abandoned one.
  const bool noneAbandonedYet = platform::Thread::abandonedCount() == 0;
  // The thread holds its own reference to the event, since after being abandoned it may still be
  // waiting when this test returns.
  auto hold = std::make_shared<platform::Event>(platform::EventReset::Manual);
  platform::Thread stuck([hold] { hold->wait(); });
  ShutdownSequence sequence;
  std::vector<bool> releases;
  sequence.add(ShutdownStage::DownloadTasks, "tasks", [&](bool release) {
    releases.push_back(release);
    stuck.abandon();  // its thread would not stop in time
  });
  sequence.add(ShutdownStage::LocalDatabase, "db", [&](bool release) { releases.push_back(release); });
  sequence.run();
  // The first callback is told to release only if no thread had been abandoned before it ran; its
  // own abandon() then makes the database callback get false.
  EXPECT_EQ(releases, (std::vector<bool>{noneAbandonedYet, false}));
  // Lets the abandoned thread finish instead of waiting for the rest of the process.
  hold->set();
}

TEST(DisklessServerVersion, ComparesComponentsAsNumbers) {
  // As text "10" would sort before "6", yet 2025.10 is the newer one. Missing components count as
  // zero, so a trailing ".0" changes nothing, and "6b" reads as 6.
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"2025.10.1.1", "2025.6.15.23946", 1},
      {"2025.6.15.23946", "2025.6.15.23946", 0},
      {"2025.6.15.23946.0", "2025.6.15.23946", 0},
      {"2025.6.15.23947", "2025.6.15.23946", 1},
      {"2025.6.15.9999", "2025.6.15.23946", -1},
      {"2026", "2025.6.15.23946", 1},
      {"", "2025.6.15.23946", -1},
      {"2025.6b.15.23946", "2025.6.15.23946", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const int r = kestrix::CompareVersionText(c.a, c.b);
    // Only the sign of the result is compared, so its magnitude is free.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
  EXPECT_EQ(kestrix::DisklessServerVersion(), "2025.6.15.23946");
  EXPECT_FALSE(kestrix::IsGreaterThan23946());
  EXPECT_TRUE(kestrix::SetDisklessServerVersion("2025.10.1.1"));
  // Setting the value already stored returns false: the result tells whether the version changed.
  EXPECT_FALSE(kestrix::SetDisklessServerVersion("2025.10.1.1"));
  EXPECT_TRUE(kestrix::IsGreaterThan23946());
  kestrix::SetDisklessServerVersion(std::string(kestrix::kBaseDisklessServerVersion));
}

TEST(DisklessServerVersion, CheckTakesTheProgramsVersionOnlyWhenItCanBeRead) {
  platform_test::TestDir dir;
  const std::string program = dir.file("server");
  LogCapture log;
  // No version file exists yet, so the check fails and the stored version stays as it was.
  EXPECT_FALSE(kestrix::CheckServerVersionOf(program));
  EXPECT_TRUE(log.has("error Get version failed"));
  EXPECT_EQ(kestrix::DisklessServerVersion(), "2025.6.15.23946");

  // The trailing newline must not reach the stored text.
  platform_test::writeFile(program + ".version", "2025.7.1.24000\n");
  EXPECT_TRUE(kestrix::CheckServerVersionOf(program));
  EXPECT_TRUE(log.has("info Set new version, old version: 2025.6.15.23946, new version: 2025.7.1.24000"));
  EXPECT_EQ(kestrix::DisklessServerVersion(), "2025.7.1.24000");
  EXPECT_TRUE(kestrix::IsGreaterThan23946());
  kestrix::SetDisklessServerVersion(std::string(kestrix::kBaseDisklessServerVersion));
}

}  // namespace
