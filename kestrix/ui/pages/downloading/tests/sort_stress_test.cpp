// The row order under tasks that change while the rows are sorted: another thread rewrites the
// task properties the sort reads, through 10,000 sorts. A comparator that read them live would
// break the strict weak order the sort relies on and read outside the rows (caught under
// AddressSanitizer); the fetched-once keys cannot.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <random>
#include <thread>

#include "kestrix/ui/pages/downloading/download_rows.h"

namespace {

constexpr uint32_t kTasks = 48;

struct ScriptedProps {
  std::array<std::atomic<uint32_t>, kTasks> state{};
  std::array<std::atomic<uint32_t>, kTasks> priority{};
  std::array<std::atomic<uint32_t>, kTasks> clicks{};
  std::array<std::atomic<bool>, kTasks> present{};
};

TEST(downloading_page_stress, SortWhileAnotherThreadChangesTheTasks) {
  ScriptedProps props;
  for (auto& p : props.present) p = true;
  std::vector<kcore::TaskProgress> copies(kTasks);
  for (uint32_t i = 0; i < kTasks; ++i) copies[i].gameId = i + 1;
  const TaskPropFetch fetch = [&props](uint32_t gid, kcore::TaskProp* out) {
    const uint32_t i = gid - 1;
    if (i >= kTasks || !props.present[i]) return false;
    *out = kcore::TaskProp{};
    out->stateMirror = props.state[i];
    out->priority = props.priority[i];
    out->clickCount = props.clicks[i];
    return true;
  };
  const DownloadRows built = BuildDownloadRows({}, copies, fetch);

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::mt19937 random(54);
    const uint32_t states[] = {0, 1, 3, 7, 0xFE000000};
    while (!stop) {
      const uint32_t i = random() % kTasks;
      props.state[i] = states[random() % 5];
      props.priority[i] = random() % 4;
      props.clicks[i] = random() % 3;
      props.present[i] = random() % 8 != 0;
    }
  });
  std::vector<uint32_t> want;
  for (uint32_t i = 1; i <= kTasks; ++i) want.push_back(i);
  for (int round = 0; round < 10000; ++round) {
    DownloadRows rows = built;
    SortDownloadRows(rows, fetch);
    std::vector<uint32_t> ids;
    for (const auto& row : rows) ids.push_back(RowGameId(*row));
    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(ids, want) << "round " << round << ": a row was lost or doubled";
  }
  stop = true;
  writer.join();
}

}  // namespace
