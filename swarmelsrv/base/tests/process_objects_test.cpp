/*
 * Checks two rules about the order of events among the service's threads and shared objects. A
 * post must wait until the run loop has opened for posts, which a counter raised under the post
 * lock makes visible. Destroying ProcessObjects must end the tracker threads and close both logs,
 * which is judged after the scope by a deletion counter, the writer's state and the last datagram
 * at the probe.
 */
#include "swarmelsrv/base/process_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/event.h"
#include "platform/tests/test_dir.h"
#include "swarmelsrv/base/posting_thread.h"
#include "swarmelsrv/base/tests/live_log_probe.h"

namespace swarmelsrv {
namespace {

using namespace std::chrono_literals;

// A posting thread whose completion port becomes ready when the test says so.
class Poster : public PostingThread {
 public:
  explicit Poster(const LiveLogTarget& t) : PostingThread(t) {}
  platform::Event portReady{platform::EventReset::Manual};

  void run() override {
    portReady.wait();
    openForPosts();
    openForPosts();  // a second call must not release the lock twice
    while (running()) std::this_thread::sleep_for(1ms);
  }
};

TEST(PostingThread, PostsWaitUntilTheRunLoopHasItsPort) {
  Poster thread{LiveLogTarget{}};
  ASSERT_EQ(thread.startAlone("poster"), 0u);
  std::atomic<int> posted{0};
  std::thread poster([&] {
    // Two rounds, so the lock must also be free again after its first release.
    for (int i = 0; i < 2; ++i) {
      thread.postLock().acquire();
      posted.fetch_add(1);
      thread.postLock().release();
    }
  });
  // A lock that is open too early lets the counter rise during this sleep. A slow machine can hide
  // that but cannot make a correct lock fail.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(posted.load(), 0) << "a post before the port exists waits";
  thread.portReady.set();
  poster.join();
  EXPECT_EQ(posted.load(), 2);
  thread.requestStop();
  thread.joinAlone();
}

class Member : public TrackerThreadSet::Thread {
 public:
  Member(const void* key, std::atomic<int>& deleted) : TrackerThreadSet::Thread(key), deleted_(deleted) {}
  // The counter is held by reference and raised here, so it must outlive the set that owns the
  // thread.
  ~Member() override { deleted_.fetch_add(1); }
  void run() override {
    while (running()) std::this_thread::sleep_for(1ms);
  }

 private:
  std::atomic<int>& deleted_;
};

TEST(ProcessObjects, TeardownStopsTheTrackersClosesTheRingLogAndTheTrackerChannel) {
  swarmelsrv_test::LiveLogProbe probe;
  probe.openGate();
  platform_test::TestDir dir;
  std::filesystem::create_directories(dir.file("appdata/temp"));
  SrvTiming timing;
  timing.liveLogPort = probe.target().port;
  timing.liveLogGate = probe.target().gate;
  // Declared outside the scope below, so that it can still be asked for its state once the objects
  // are gone.
  log_writer writer;
  std::atomic<int> deleted{0};
  // Only its address is used, as the thread's key.
  int trackerSettings = 0;
  {
    ProcessObjects objects(timing, writer);
    ASSERT_EQ(objects.trackerLog.setUp(dir.file("appdata/temp/swarmel-tracker.log"), 5), 1);
    ASSERT_EQ(objects.ringLog.start(dir.path()), 0u);
    ASSERT_EQ(objects.trackerThreads.addAndStart(std::make_unique<Member>(&trackerSettings, deleted), "tracker"), 0u);
    objects.trackerLog.line(3, "logon");
    // Taking name, banner and line here leaves only the closing datagram for the check after the
    // scope.
    EXPECT_EQ(probe.take().size(), 3u) << "the channel reaches the viewer named by the timing record";
  }
  EXPECT_EQ(deleted.load(), 1);
  EXPECT_FALSE(writer.is_open());
  auto got = probe.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, LiveLogChannel::kTypeClosed);
  EXPECT_EQ(got[0].id, 0xBF2CC996u);
}

}  // namespace
}  // namespace swarmelsrv
