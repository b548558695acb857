/*
 * Turns task progress copies into immutable rows of display text, and orders and searches those
 * rows. Building formats each column once; later steps read the texts back, as RowGameId() does to
 * find a row's task again for sorting. Sorting uses properties fetched at that moment, not the
 * state stored in the row, so the order can reflect a newer state than the text shows.
 */
#include "kestrix/ui/pages/downloading/download_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QString>

#include "kestrix/catalogue/records/game_status.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/ui/kit/type_ahead_text.h"

namespace {

// Values index DownloadRow::texts, so they must stay in column order and match
// kDownloadColumnCount. ColumnShown() also relies on kPercent closing the leading block of
// columns.
enum Column { kId, kName, kState, kPercent, kUpdateMb, kLeftMb, kSpeed, kConnections, kPath, kTimeLeft, kPopularity };

// Output beyond 63 characters is cut off by snprintf. Callers pass only numbers; names and paths
// take the WideField() route instead.
template <class... Args>
std::u16string Printf(const char* format, Args... args) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), format, args...);
  return Utf8ToWide(buffer);
}

// The result is a rank and OrderedBefore() puts higher ranks first, so the list runs: other
// states, then 1, then 7, then 0.
int GroupOf(uint32_t state) {
  switch (state) {
    case 0: return 0;
    case 7: return 1;
    case 1: return 2;
    default: return 3;
  }
}

// Goes through QString so that letters outside ASCII are lower-cased as well.
std::u16string Lower(const std::u16string& text) {
  return QString::fromStdU16String(text).toLower().toStdU16String();
}

}  // namespace

DownloadRow::DownloadRow() {
  texts.fill(u"--");
  texts.back().clear();
}

// Slots 11 and 12 of the word table serve the two large state codes, so a raw 11 or 12 must not
// index it and falls through to the unknown word.
std::u16string TaskRowStateText(uint32_t state) {
  const auto& words = TaskStateText();
  if (state <= 10) return words[state];
  if (state == kTaskStateFailed) return words[11];
  if (state == kTaskStateFinished) return words[12];
  if (state == 13) return words[13];
  return u"未知";
}

// Example: 90,061,000 ms gives s = 90061 and the text 25:01:01. At speed 0 the given time is
// ignored.
std::u16string TimeLeftText(uint32_t timeLeftMs, uint32_t speed) {
  if (speed == 0) return u"--:--:--";
  const uint32_t s = timeLeftMs / 1000;
  return Printf("%02u:%02u:%02u", s / 3600, (s % 3600) / 60, s % 60);
}

DownloadRow BuildDownloadRow(const kcore::TaskProgress& copy, uint64_t sizeKb) {
  DownloadRow row;
  row.valid = 1;
  row.state = copy.state;
  row.sizeKb = sizeKb;
  auto& t = row.texts;
  t[kId] = Printf("%d", static_cast<int32_t>(copy.gameId));
  t[kName] = kcore::WideField(copy.name);
  t[kState] = TaskRowStateText(copy.state);
  // These two states show 100% whatever percentF holds.
  const float percent = (copy.state == 5 || copy.state == kTaskStateFinished) ? 100.0f : copy.percentF;
  t[kPercent] = Printf("%0.2f%%", static_cast<double>(percent));
  t[kUpdateMb] = Printf("%.2f", static_cast<double>(static_cast<float>(copy.bytesToUpdate) / 1048576.0f));
  // The smaller is taken from the larger, so the result is never negative: 100 MB total with 101
  // MB transferred shows 1.00.
  const int64_t left = copy.totalBytes >= copy.bytesTransferred ? copy.totalBytes - copy.bytesTransferred
                                                                : copy.bytesTransferred - copy.totalBytes;
  t[kLeftMb] = Printf("%.2f", static_cast<double>(static_cast<float>(left) / 1048576.0f));
  t[kSpeed] = Printf("%.2f", static_cast<double>(static_cast<float>(copy.speed) / 1024.0f));
  t[kConnections] = Printf("%d", static_cast<int32_t>(copy.connections));
  t[kPath] = kcore::WideField(copy.downloadPath);
  t[kTimeLeft] = TimeLeftText(copy.timeLeft, copy.speed);
  t[kPopularity] = Printf("%d", static_cast<int32_t>(copy.clickCount));
  return row;
}

uint32_t DisplayState(const DownloadRow& row) { return TaskStateFromText(row.texts[kState]); }

int RowImage(uint32_t state) {
  if (state == 0) return 5;
  if ((state >= 1 && state <= 6) || (state >= 8 && state <= 10)) return 2;
  if (state == 7) return 6;
  if (state == 13) return 4;
  if (state == kTaskStateFinished) return 1;
  return 8;
}

bool ColumnShown(uint32_t state, int column) {
  if (column < 0 || column >= kDownloadColumnCount) return false;
  if (state == 3) return true;
  return column <= kPercent || column == kPopularity;
}

// Undoes the signed "%d" of BuildDownloadRow(): id 4294967295 is written as "-1", read as -1 and
// cast back to 4294967295. A text without leading digits, such as the default "--", gives 0.
uint32_t RowGameId(const DownloadRow& row) {
  const std::string id = WideToUtf8(row.texts[kId]);
  return static_cast<uint32_t>(std::strtol(id.c_str(), nullptr, 10));
}

DownloadRows BuildDownloadRows(const std::vector<kcore::TaskProgress>& running,
                               const std::vector<kcore::TaskProgress>& rest, const TaskPropFetch& fetch) {
  DownloadRows rows;
  rows.reserve(running.size() + rest.size());
  for (const auto* list : {&running, &rest}) {
    for (const kcore::TaskProgress& copy : *list) {
      kcore::TaskProp prop{};
      // An empty fetch is allowed and tested first, because calling an empty std::function throws.
      const uint64_t size = fetch && fetch(copy.gameId, &prop) ? prop.size : 0;
      rows.push_back(std::make_shared<const DownloadRow>(BuildDownloadRow(copy, size)));
    }
  }
  return rows;
}

RowOrderKey OrderKeyOf(const kcore::TaskProp* prop) {
  if (!prop) return {};
  return {true, GroupOf(prop->stateMirror), prop->priority, prop->clickCount};
}

// Two rows without a task compare as equal, since the first test returns false both ways;
// std::sort needs such a consistent order. Group outweighs priority: group 3 with priority 0 comes
// before group 2 with priority 9.
bool OrderedBefore(const RowOrderKey& a, const RowOrderKey& b) {
  if (!a.hasTask) return false;
  if (!b.hasTask) return true;
  if (a.group != b.group) return a.group > b.group;
  if (a.priority != b.priority) return a.priority > b.priority;
  return a.popularity > b.popularity;
}

void SortDownloadRows(DownloadRows& rows, const TaskPropFetch& fetch) {
  struct Keyed {
    RowOrderKey key;
    std::shared_ptr<const DownloadRow> row;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(rows.size());
  for (auto& row : rows) {
    kcore::TaskProp prop{};
    const bool found = fetch && fetch(RowGameId(*row), &prop);
    // The id must be read before this move, which leaves a null pointer in rows until the last
    // loop writes the sorted rows back.
    keyed.push_back({OrderKeyOf(found ? &prop : nullptr), std::move(row)});
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return OrderedBefore(a.key, b.key); });
  for (size_t i = 0; i < keyed.size(); ++i) rows[i] = std::move(keyed[i].row);
}

// The start row is tested first, and the search ends on returning to it: with 5 rows and start 3
// the order is 3, 4, 0, 1, 2. Empty rows must return early, as the loop reads a row before testing
// its condition and takes a remainder by count.
int FindDownloadRow(const DownloadRows& rows, const std::u16string& text, int start) {
  const std::u16string needle = Lower(text);
  if (needle.empty() || rows.empty()) return -1;
  const bool number = IsTypedIdText(needle);
  const int count = static_cast<int>(rows.size());
  if (start < 0 || start >= count) start = 0;
  int i = start;
  do {
    const DownloadRow& row = *rows[i];
    if ((number && row.texts[kId].find(needle) != std::u16string::npos) ||
        Lower(row.texts[kName]).find(needle) != std::u16string::npos)
      return i;
    i = (i + 1) % count;
  } while (i != start);
  return -1;
}
