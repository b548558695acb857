#include "swarmelsrv/base/thread_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace swarmelsrv {
namespace {

using Set = ThreadSet<uint64_t>;

// What the threads did, shared by the test and its threads.
struct Journal {
  std::mutex mutex;
  std::string calls;
  std::atomic<int> deleted[64] = {};
  std::atomic<int> sawRunning{0};

  void note(const std::string& s) {
    std::lock_guard g(mutex);
    calls += s;
  }
  int totalDeleted() const {
    int n = 0;
    for (const auto& d : deleted) n += d.load();
    return n;
  }
};

template <class Pred>
bool eventually(Pred pred) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

// A worker that records its operations and counts its deletions. Its loop runs until woken,
// or only `spins` rounds when that is set (a member that ends by itself).
class Worker : public Set::Thread {
 public:
  Worker(uint64_t key, Journal& j, bool startOk = true, int spins = -1)
      : Set::Thread(key), j_(j), startOk_(startOk), spins_(spins) {}
  ~Worker() override { j_.deleted[key()].fetch_add(1); }

  bool start() override {
    j_.note("s");
    return startOk_;
  }
  void run() override {
    if (running()) j_.sawRunning.fetch_add(1);
    j_.note("r");
    for (int i = 0; running() && (spins_ < 0 || i < spins_); ++i) std::this_thread::yield();
  }
  void exit() override { j_.note("e"); }

 private:
  Journal& j_;
  const bool startOk_;
  const int spins_;
};

TEST(ThreadSet, AThreadAloneRunsItsSlotsInOrderAndIsStoppedByItsOwner) {
  Journal j;
  Worker w(0, j);
  EXPECT_FALSE(w.running());
  ASSERT_EQ(w.startAlone("alone"), 0u);
  const uint32_t token = w.runToken();
  EXPECT_NE(token, 0u) << "the run flag holds its token before the thread runs";
  EXPECT_EQ(w.startAlone("alone"), platform::kErrorAlreadyExists) << "only a thread without a handle starts";
  ASSERT_TRUE(eventually([&] { return j.sawRunning.load() == 1; }));
  w.requestStop();
  w.joinAlone();
  EXPECT_FALSE(w.hasHandle());
  EXPECT_EQ(j.calls, "sre");
  EXPECT_EQ(j.totalDeleted(), 0) << "a thread alone never deletes its object";

  // Started again after the stop, with a new token.
  ASSERT_EQ(w.startAlone("alone"), 0u);
  EXPECT_NE(w.runToken(), token);
  w.requestStop();
  w.joinAlone();
  EXPECT_EQ(j.calls, "sresre");
}

TEST(ThreadSet, AFailedStartSkipsRunButNotExit) {
  Journal j;
  Worker w(0, j, false);
  ASSERT_EQ(w.startAlone(nullptr), 0u);
  w.joinAlone();
  EXPECT_EQ(j.calls, "se");
}

TEST(ThreadSet, AMemberThatEndsByItselfLeavesTheSetAndIsDeletedOnce) {
  Journal j;
  Set set;
  ASSERT_EQ(set.addAndStart(std::make_unique<Worker>(3, j), "m3"), 0u);
  ASSERT_EQ(set.addAndStart(std::make_unique<Worker>(1, j, true, 0), "m1"), 0u);
  ASSERT_EQ(set.addAndStart(std::make_unique<Worker>(2, j, false), "m2"), 0u);
  ASSERT_TRUE(eventually([&] { return j.deleted[1].load() == 1 && j.deleted[2].load() == 1; }));
  EXPECT_FALSE(set.contains(1));
  EXPECT_FALSE(set.contains(2));
  EXPECT_TRUE(set.contains(3));
  EXPECT_EQ(set.size(), 1u);

  set.stop();
  EXPECT_EQ(set.size(), 0u);
  for (int k : {1, 2, 3}) EXPECT_EQ(j.deleted[k].load(), 1) << k;
}

TEST(ThreadSet, AKeyAlreadyPresentIsRefusedAndTheNewcomerDeleted) {
  Journal j;
  Set set;
  ASSERT_EQ(set.addAndStart(std::make_unique<Worker>(5, j), "a"), 0u);
  EXPECT_EQ(set.addAndStart(std::make_unique<Worker>(5, j), "b"), platform::kErrorAlreadyExists);
  EXPECT_EQ(j.deleted[5].load(), 1);
  EXPECT_EQ(set.size(), 1u);
  set.stop();
  EXPECT_EQ(j.deleted[5].load(), 2);
}

TEST(ThreadSet, StopWakesEveryMemberAndDeletesEachOnce) {
  Journal j;
  {
    Set set;
    for (uint64_t k = 0; k < 16; ++k) ASSERT_EQ(set.addAndStart(std::make_unique<Worker>(k, j), "m"), 0u);
    ASSERT_TRUE(eventually([&] { return j.sawRunning.load() == 16; }));
    set.stop();
    EXPECT_EQ(set.size(), 0u);
    for (uint64_t k = 0; k < 16; ++k) EXPECT_FALSE(set.contains(k));
  }
  for (int k = 0; k < 16; ++k) EXPECT_EQ(j.deleted[k].load(), 1) << k;
}

// The race of the two deleting sides: members end by themselves after a random short run
// while the set is being stopped. Each member must be deleted exactly once, by one side.
TEST(ThreadSet, MembersEndingWhileTheSetStopsAreDeletedExactlyOnce) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; ++round) {
    Journal j;
    {
      Set set;
      constexpr int kMembers = 8;
      for (int k = 0; k < kMembers; ++k) {
        const int spins = static_cast<int>(rng() % 64);
        ASSERT_EQ(set.addAndStart(std::make_unique<Worker>(k, j, true, spins), "m"), 0u);
      }
      for (int i = static_cast<int>(rng() % 32); i > 0; --i) std::this_thread::yield();
      set.stop();
      for (int k = 0; k < kMembers; ++k) EXPECT_FALSE(set.contains(k));
      EXPECT_EQ(set.size(), 0u);
    }  // the set waits for members still leaving on their own
    for (int k = 0; k < 8; ++k) ASSERT_EQ(j.deleted[k].load(), 1) << "round " << round << " member " << k;
  }
}

}  // namespace
}  // namespace swarmelsrv
