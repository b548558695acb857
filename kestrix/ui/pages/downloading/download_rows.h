// The rows of the downloading page's task list: one row per download task, built from the task's
// progress copy, with the texts of the eleven columns, and the row order.
//
// Contract:
//  - TaskRowStateText(state): the word of TaskStateText for 0-10, "下载错误" for 0xFE000000,
//    "下载完成" for 0xFF000000, "正在删除" for 13, "未知" for anything else (11 and 12 too).
//  - TimeLeftText(ms, speed): "--:--:--" at speed 0, else "%02u:%02u:%02u" of ms / 1000 seconds,
//    the hours not limited to 24.
//  - BuildDownloadRow(copy, sizeKb): valid 1, the copy's state, the eleven texts: id "%d", name,
//    state word, percent "%0.2f%%" (100 for states 5 and 0xFF000000), MB to update and MB left
//    (|total - transferred|) by 1,048,576, KB/s by 1,024, all in single precision and "%.2f",
//    connections "%d", download path, time left, popularity "%d".
//  - DisplayState(row): the state read back from the row's state word (TaskStateFromText: the
//    words shared by 6 and 4, 9 and 2 read back as 4 and 2; an unknown word is 14).
//    RowImage(state): the status icon index: 0 -> 5; 1-6 and 8-10 -> 2; 7 -> 6; 13 -> 4;
//    0xFF000000 -> 1; anything else -> 8. ColumnShown(state, column): every column for state 3,
//    else only 0, 1, 2, 3 and 10.
//  - BuildDownloadRows(running, rest, fetch): the rows of the running copies, then of the others,
//    in the order given; each row's size is its task's gsize (KB) when fetch finds the task, else 0.
//  - SortDownloadRows(rows, fetch): each row's key (has a task, group, priority, popularity) is
//    fetched once, then the rows are sorted: rows with a task first; then by group, higher first
//    (state 0 -> 0, 7 -> 1, 1 -> 2, any other -> 3); then higher priority; then higher
//    popularity. The keys are fixed before sorting, so tasks that change meanwhile on other
//    threads cannot break the order the sort relies on. Unstable, like std::sort.
//  - FindDownloadRow(rows, text, start): the type-ahead search (below).
//
// Thread-safety: pure functions over values; fetch is called on the calling thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrix/download/task/task_records.h"

inline constexpr int kDownloadColumnCount = 11;
inline constexpr uint32_t kTaskStateFailed = 0xFE000000;
inline constexpr uint32_t kTaskStateFinished = 0xFF000000;

struct DownloadRow {
  int valid = 0;
  std::array<std::u16string, kDownloadColumnCount> texts;  // column order
  uint64_t sizeKb = 0;
  uint32_t state = 0;

  DownloadRow();  // every text "--" but the last, which is empty
};
using DownloadRows = std::vector<std::shared_ptr<const DownloadRow>>;

// Looks up a task's properties; false when the manager holds no task of the game.
using TaskPropFetch = std::function<bool(uint32_t gid, kcore::TaskProp* out)>;

std::u16string TaskRowStateText(uint32_t state);
std::u16string TimeLeftText(uint32_t timeLeftMs, uint32_t speed);
DownloadRow BuildDownloadRow(const kcore::TaskProgress& copy, uint64_t sizeKb);
uint32_t DisplayState(const DownloadRow& row);
int RowImage(uint32_t state);
bool ColumnShown(uint32_t state, int column);

// The game id of a row: its ID text read as a C integer (leading digits).
uint32_t RowGameId(const DownloadRow& row);

DownloadRows BuildDownloadRows(const std::vector<kcore::TaskProgress>& running,
                               const std::vector<kcore::TaskProgress>& rest, const TaskPropFetch& fetch);

struct RowOrderKey {
  bool hasTask = false;
  int group = 0;
  uint32_t priority = 0;
  uint32_t popularity = 0;
};
RowOrderKey OrderKeyOf(const kcore::TaskProp* prop);  // null: no task
bool OrderedBefore(const RowOrderKey& a, const RowOrderKey& b);
void SortDownloadRows(DownloadRows& rows, const TaskPropFetch& fetch);

// Type-ahead: text is lower-cased; empty finds nothing (-1). It counts as a number when it
// matches ^\s*[1-9]\d+\s*$ or ^\s*[0-9]\s*$ ("12" does, "012" does not). Starting at start (0
// when outside the rows) and wrapping around once, the first row whose ID text contains the
// text (only when it counts as a number) or whose lower-cased name contains it; -1 when none.
int FindDownloadRow(const DownloadRows& rows, const std::u16string& text, int start);
