// The texts the external-table sync writes into the game-menu server's additional database:
// the progress rows of tTemp3, the remote-request statements of tTemp4 and the "infos" row of
// tTemp1. The peer stores and parses them as they are, so every text keeps its exact form.
//
// Contract:
//  - ProgressInfoText: "%u,%u,%u,%lld,%lld,%lld,%s,%u,%0.2f,%u" of rate, time left, elapsed
//    (the i32 printed unsigned), bytes to update, total, done, the name with its quotes doubled,
//    the state, the percent with two decimals and always a "." (whatever the process locale is),
//    and 3.
//  - SortProgress: stable, state key descending (3 for any state but 0, 1 and 7; 2 for 1; 1 for
//    7; 0 for 0), then priority descending. ProgressSequences: in that order, 500, 499, ... for
//    states 1-6, 8-10 and finished, 300, 299, ... for 7, 100, 99, ... for the rest.
//  - ProgressUpsert: the clicked/sequence form for newer diskless servers, else the short form;
//    the info is placed as given (it already carries its escaped name).
//  - ProgressBatch: statements appended to one text; Append says when the batch must go out
//    (the 66th statement, or 2 x its UTF-16 units + 808 reaching 8,192).
//  - ConfigsText: disk with every space removed; speed x 1,024 as a signed 32-bit number;
//    diskleft as stored; the latest update time.
// Thread-safety: pure functions; a ProgressBatch belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/download/task/task_records.h"

namespace kestrix {

inline constexpr const char* kProgressTable = "tTemp3";
inline constexpr const char* kRequestTable = "tTemp4";
inline constexpr const char* kSummaryTable = "tTemp1";
inline constexpr uint32_t kRequestGidMin = 4000;
inline constexpr uint32_t kRequestGidMax = 20000;
inline constexpr uint32_t kTaskFinished = 0xFF000000u;

std::string ProgressInfoText(const kcore::TaskProgress& progress);
int ProgressStateKey(uint32_t state);
void SortProgress(std::vector<kcore::TaskProgress>& records);
std::vector<uint32_t> ProgressSequences(const std::vector<kcore::TaskProgress>& sorted);
std::string ProgressUpsert(uint32_t gid, int64_t time, const std::string& info, uint32_t clicked, uint32_t sequence,
                           bool newerServer);
std::string GoneProgressDelete(const std::vector<uint32_t>& gids);

class ProgressBatch {
 public:
  static constexpr size_t kMaxStatements = 66;
  static constexpr size_t kFlushBytes = 8192;
  static constexpr size_t kOverheadBytes = 808;

  // true when the batch is now due.
  bool Append(const std::u16string& statement);
  const std::u16string& text() const { return text_; }
  size_t statements() const { return count_; }
  bool empty() const { return count_ == 0; }
  void Clear();

 private:
  std::u16string text_;
  size_t count_ = 0;
};

std::string MarkRequestsSql();
std::string SelectRequestsSql();
std::string DeleteRequestsSql();

inline constexpr const char* kLatestUpdateSql =
    "select GID,gupdatetime from tGameList where \t\tgsize > 0 and idcver > 0 order by gupdatetime desc limit 1";

std::string ConfigsText(std::string_view disk, uint32_t speed, std::string_view diskleft, uint32_t latestUpdate);
std::string InfosUpsert(const std::string& configs);

}  // namespace kestrix
