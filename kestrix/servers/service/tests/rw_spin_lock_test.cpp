#include "kestrix/servers/service/rw_spin_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using kestrix::RwSpinGuard;
using kestrix::RwSpinLock;

namespace {

// Runs `f` on a thread and tells whether it finished within `ms`; the thread is joined in any case
// (the caller releases what blocks it).
struct Attempt {
  std::atomic<bool> done{false};
  std::thread thread;
  template <class F>
  explicit Attempt(F f) : thread([this, f] { f(); done = true; }) {}
  ~Attempt() { thread.join(); }
  bool finishedWithin(int ms) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
         std::chrono::steady_clock::now() < end;)
      if (done) return true;
    return done;
  }
};

}  // namespace

TEST(RwSpinLock, WordLayoutFollowsEveryOperation) {
  RwSpinLock lock;
  lock.lockShared();
  lock.lockShared();
  EXPECT_EQ(lock.word(), 2u);
  lock.unlockShared();
  lock.upgrade();  // registers and gives up the last shared hold
  EXPECT_EQ(lock.word(), 0x80010000u);
  lock.unlockExclusive();
  EXPECT_EQ(lock.word(), 0u);
  lock.lockExclusive();
  EXPECT_EQ(lock.word(), 0x80010000u);
  lock.unlockExclusive();
  EXPECT_EQ(lock.word(), 0u);
}

TEST(RwSpinLock, AWaitingWriterKeepsNewReadersOut) {
  RwSpinLock lock;
  lock.lockShared();
  Attempt writer([&] {
    lock.lockExclusive();
    lock.unlockExclusive();
  });
  // The writer registers and waits for the reader.
  while (lock.word() != 0x00010001u) std::this_thread::yield();
  Attempt reader([&] {
    lock.lockShared();
    lock.unlockShared();
  });
  EXPECT_FALSE(reader.finishedWithin(50));
  EXPECT_FALSE(writer.finishedWithin(1));
  lock.unlockShared();
  EXPECT_TRUE(writer.finishedWithin(5000));
  EXPECT_TRUE(reader.finishedWithin(5000));
  EXPECT_EQ(lock.word(), 0u);
}

TEST(RwSpinLock, TwoUpgradersTakeTheLockInTurn) {
  RwSpinLock lock;
  int inside = 0, most = 0;
  std::atomic<int> holding{0};
  auto upgrader = [&] {
    lock.lockShared();
    ++holding;
    while (holding < 2) std::this_thread::yield();  // both hold shared before either upgrades
    lock.upgrade();
    most = std::max(most, ++inside);
    --inside;
    lock.unlockExclusive();
  };
  std::thread a(upgrader), b(upgrader);
  a.join();
  b.join();
  EXPECT_EQ(most, 1);
  EXPECT_EQ(lock.word(), 0u);
}

TEST(RwSpinLock, GuardReleasesTheWayItHoldsAlsoOnException) {
  RwSpinLock lock;
  try {
    RwSpinGuard g(lock, RwSpinGuard::Mode::Shared);
    EXPECT_EQ(lock.word(), 1u);
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(lock.word(), 0u);
  try {
    RwSpinGuard g(lock, RwSpinGuard::Mode::Shared);
    g.upgrade();
    EXPECT_EQ(g.mode(), RwSpinGuard::Mode::Exclusive);
    EXPECT_EQ(lock.word(), 0x80010000u);
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(lock.word(), 0u);
  {
    RwSpinGuard g(lock, RwSpinGuard::Mode::Exclusive);
    g.unlock();
    EXPECT_EQ(lock.word(), 0u);
  }
  EXPECT_EQ(lock.word(), 0u);
}

// Readers, upgraders and a writer hammer the lock: a reader never runs beside a writer, two
// writers never together. The plain counter is written only under exclusive ownership and read
// under shared ownership, so a lock that lets them overlap also shows as a data race under TSan.
TEST(RwSpinLock, StressKeepsReadersAndWritersApart) {
  RwSpinLock lock;
  std::atomic<int> readers{0}, writers{0};
  std::atomic<bool> stop{false}, violated{false};
  std::atomic<long> reads{0}, upgrades{0}, writes{0};
  long plain = 0;
  auto readSide = [&] {
    ++readers;
    if (writers != 0) violated = true;
    volatile long seen = plain;
    (void)seen;
    --readers;
  };
  auto writeSide = [&] {
    if (++writers != 1 || readers != 0) violated = true;
    ++plain;
    --writers;
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      while (!stop) {
        RwSpinGuard g(lock, RwSpinGuard::Mode::Shared);
        readSide();
        ++reads;
      }
    });
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] {
      while (!stop) {
        RwSpinGuard g(lock, RwSpinGuard::Mode::Shared);
        readSide();
        g.upgrade();
        writeSide();
        ++upgrades;
      }
    });
  threads.emplace_back([&] {
    while (!stop) {
      RwSpinGuard g(lock, RwSpinGuard::Mode::Exclusive);
      writeSide();
      ++writes;
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_FALSE(violated);
  EXPECT_EQ(lock.word(), 0u);
  EXPECT_EQ(plain, upgrades + writes);
  EXPECT_GT(reads, 0);
  EXPECT_GT(upgrades, 0);
  EXPECT_GT(writes, 0);
}
