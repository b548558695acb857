/*
 * Builds the SQL and the field texts that the sync thread sends, and settles the order and numbers
 * of the progress rows. SortProgress has to run before ProgressSequences, which counts down
 * through the records in the order given. ProgressInfoText doubles the quotes in the task name
 * itself, so ProgressUpsert places its result unchanged, while InfosUpsert escapes the whole
 * summary. The three request statements share one gid range and are tied together by flag=1. State
 * between calls lives in a ProgressBatch alone.
 */
#include "kestrix/servers/extsync/extern_sql.h"

#include <fmt/format.h>

#include <algorithm>

#include "kestrix/common/sql_text.h"
#include "kestrix/common/wide_text.h"

namespace kestrix {

std::string ProgressInfoText(const kcore::TaskProgress& p) {
  // fmt never looks at the C locale, which the GUI toolkit sets from the environment: the peer
  // parses the percent with a "." whatever language the café's PC runs in.
  const std::string name = WideToUtf8(EscapeSqlText(kcore::WideField(p.name)));
  return fmt::format("{},{},{},{},{},{},{},{},{:.2f},{}", p.speed, p.timeLeft, uint32_t(p.elapsed), p.bytesToUpdate,
                     p.totalBytes, p.bytesTransferred, name, p.state, double(p.percentF), 3u);
}

int ProgressStateKey(uint32_t state) {
  switch (state) {
    case 0: return 0;
    case 1: return 2;
    case 7: return 1;
    default: return 3;
  }
}

void SortProgress(std::vector<kcore::TaskProgress>& records) {
  std::stable_sort(records.begin(), records.end(), [](const kcore::TaskProgress& a, const kcore::TaskProgress& b) {
    const int ka = ProgressStateKey(a.state), kb = ProgressStateKey(b.state);
    if (ka != kb) return ka > kb;
    return a.priority > b.priority;
  });
}

std::vector<uint32_t> ProgressSequences(const std::vector<kcore::TaskProgress>& sorted) {
  // The first record of a group gets its highest number. With the caller's limit of 50 records the
  // groups cannot meet: 500 down to 451, 300 to 251, 100 to 51.
  uint32_t active = 500, paused = 300, other = 100;
  std::vector<uint32_t> out;
  out.reserve(sorted.size());
  for (const auto& r : sorted) {
    const uint32_t s = r.state;
    // This grouping differs from the sort keys: an unlisted state such as 0xFE000000 sorts with
    // key 3, yet takes its number from the 100s.
    if ((s >= 1 && s <= 6) || (s >= 8 && s <= 10) || s == kTaskFinished) out.push_back(active--);
    else if (s == 7) out.push_back(paused--);
    else out.push_back(other--);
  }
  return out;
}

std::string ProgressUpsert(uint32_t gid, int64_t time, const std::string& info, uint32_t clicked, uint32_t sequence,
                           bool newerServer) {
  if (newerServer)
    return fmt::format(
        "insert into {}(gid,time,info,clicked,sequence) values ({},{},'{}',{},{}) on conflict(gid) do update set "
        "time={},info = '{}',clicked={},sequence={};",
        kProgressTable, gid, time, info, clicked, sequence, time, info, clicked, sequence);
  return fmt::format("insert into {}(gid,time,info) values ({},{},'{}') on conflict(gid) do update set time={},info = '{}';",
                     kProgressTable, gid, time, info, time, info);
}

std::string GoneProgressDelete(const std::vector<uint32_t>& gids) {
  // An empty list would give "in()", so the caller checks that there are gids before it asks for
  // this text.
  return fmt::format("delete from {} where gid in({})", kProgressTable, fmt::join(gids, ","));
}

bool ProgressBatch::Append(const std::u16string& statement) {
  text_ += statement;
  ++count_;
  return count_ >= kMaxStatements || 2 * text_.size() + kOverheadBytes >= kFlushBytes;
}

void ProgressBatch::Clear() {
  text_.clear();
  count_ = 0;
}

std::string MarkRequestsSql() {
  // Marking comes first so that the select and the delete see the same rows: a request inserted
  // after this statement with flag 0 is left for the next pass.
  return fmt::format("update {} set flag=1 where flag=0 and gid >= {} and gid <= {};", kRequestTable, kRequestGidMin,
                     kRequestGidMax);
}

std::string SelectRequestsSql() {
  return fmt::format("select gid,param,time from {} where  flag=1 and gid >= {} and gid <= {}", kRequestTable,
                     kRequestGidMin, kRequestGidMax);
}

std::string DeleteRequestsSql() {
  return fmt::format("delete from {} where flag=1 and gid >= {} and gid <= {};", kRequestTable, kRequestGidMin,
                     kRequestGidMax);
}

std::string ConfigsText(std::string_view disk, uint32_t speed, std::string_view diskleft, uint32_t latestUpdate) {
  std::string disks;
  for (char c : disk)
    if (c != ' ') disks += c;
  // The setting is a signed number of kilobytes per second: an out-of-range product wraps as the
  // peer has always read it.
  const int32_t bytes = int32_t(speed * 1024u);
  return fmt::format("{};{};{};{}", disks, bytes, diskleft, latestUpdate);
}

std::string InfosUpsert(const std::string& configs) {
  const std::string v = EscapeSqlTextA(configs);
  return fmt::format("insert into {}(name,value) values('{}','{}') on conflict(name) do update set value = '{}';",
                     kSummaryTable, "infos", v, v);
}

}  // namespace kestrix
