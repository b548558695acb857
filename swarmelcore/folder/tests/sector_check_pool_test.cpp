#include "swarmelcore/folder/sector_check_pool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

// The answer is that of a check in order: the smallest failing index, or the count; every index
// below it is checked exactly once.
TEST(SectorCheckPool, NamesTheFirstFailureAsAnOrderedCheckWould) {
  struct Case {
    uint32_t count;
    std::set<uint32_t> bad;
  } cases[] = {{0, {}}, {1, {}}, {1, {0}}, {2, {1}}, {16, {}}, {16, {15}}, {16, {3, 9, 4}}, {12000, {}},
               {12000, {11999}}, {12000, {7000, 20}}};
  sector_check_pool pool(3);
  for (const Case& c : cases) {
    std::vector<std::atomic<int>> calls(c.count);
    const uint32_t got = pool.first_failure(c.count, [&](uint32_t k) {
      calls[k].fetch_add(1);
      return c.bad.count(k) == 0;
    });
    const uint32_t want = c.bad.empty() ? c.count : *c.bad.begin();
    EXPECT_EQ(got, want) << "count " << c.count;
    for (uint32_t k = 0; k < want; ++k) ASSERT_EQ(calls[k].load(), 1) << "count " << c.count << " k " << k;
  }
}

// Callers on several threads at once (one shares the pool, the others check alone) each get their
// own answer, and the pool ends cleanly with work just done.
TEST(SectorCheckPool, ConcurrentCallersEachGetTheirOwnAnswer) {
  sector_check_pool pool(3);
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (uint32_t t = 0; t < 6; ++t)
    callers.emplace_back([&, t] {
      for (uint32_t round = 0; round < 200; ++round) {
        const uint32_t bad = (t * 7 + round) % 40;  // 32 and above: none fails
        const uint32_t got = pool.first_failure(32, [&](uint32_t k) { return k != bad; });
        if (got != (bad < 32 ? bad : 32)) wrong.fetch_add(1);
      }
    });
  for (std::thread& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The process's pool is ended before a fork: the child (of a process whose pool had run) makes
// its own threads and gets right answers; the parent's pool starts again on its next job.
TEST(SectorCheckPool, ForkedChildMakesItsOwnThreads) {
  sector_check_pool& pool = library_sector_checks();
  const auto odd_is_bad_from_5 = [](uint32_t k) { return k < 5 || k % 2 == 0; };
  ASSERT_EQ(pool.first_failure(64, odd_is_bad_from_5), 5u);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool right = true;
    for (int round = 0; round < 50; ++round) right = right && pool.first_failure(64, odd_is_bad_from_5) == 5;
    ::_exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(pool.first_failure(64, odd_is_bad_from_5), 5u);
}

}  // namespace
