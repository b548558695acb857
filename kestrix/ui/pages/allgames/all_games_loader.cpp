/*
 * Turns the game table into rows and runs the thread that keeps the page supplied with them. Each
 * pass frees rows the page has given back, queries into a fresh list, publishes it under a new
 * generation and posts a message. From the second pass on, the thread waits for an acknowledgement
 * before the next load, posting again until it comes or quit is set. The mutex guards both lists
 * and the generation, while events carry the signals between the threads.
 */
#include "kestrix/ui/pages/allgames/all_games_loader.h"

#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/records/game_status.h"
#include "kestrix/common/log.h"
#include "kestrix/ui/kit/acknowledged_post.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/waitable.h"

namespace {

// The query's columns in the order the cursor reads them.
enum Column : size_t { kGid, kGname, kStatus, kGsize, kGrungame, kIdcdate, kIdcuptime, kGmemo, kGalias, kIdcclick, kGsvrpath };
// Same order as Column, whose values index this list and the cursor alike; a column moved in one
// must move in the other.
const std::vector<std::string> kColumns = {"gid",       "gname",  "status", "gsize",    "grungame", "idcdate",
                                           "idcuptime", "gmemo",  "galias", "idcclick", "gsvrpath"};

// Thrown inside the row callback to leave the query at the first bad value; LoadAllGames catches
// it and logs the column by name.
struct LoadError : std::runtime_error {
  LoadError(const std::string& what, Column column) : std::runtime_error(what), column(kColumns[column]) {}
  std::string column;
};

int Int(const LocalGameDb::RowCursor& row, Column column) {
  const std::optional<int> v = row.Int(column);
  if (!v) throw LoadError("not an integer", column);
  return *v;
}

std::string_view Text(const LocalGameDb::RowCursor& row, Column column) {
  const std::optional<std::string_view> v = row.Text(column);
  if (!v) throw LoadError("not a text", column);
  return *v;
}

std::u16string WideText(const LocalGameDb::RowCursor& row, Column column) {
  return platform::utf8ToUtf16(Text(row, column));  // the cursor's text already ends at its first NUL
}

std::shared_ptr<GameListRow> RowOf(const LocalGameDb::RowCursor& r) {
  const int gid = Int(r, kGid);
  const int status = Int(r, kStatus);
  const int gsize = Int(r, kGsize);
  const int idcdate = Int(r, kIdcdate);
  const int idcuptime = Int(r, kIdcuptime);
  const int idcclick = Int(r, kIdcclick);
  const bool hasFolder = !Text(r, kGsvrpath).empty();
  return std::make_shared<GameListRow>(BuildGameListRow(
      static_cast<uint32_t>(gid), WideText(r, kGname), AllGamesStatusText(status, hasFolder),
      static_cast<uint32_t>(gsize), WideText(r, kGrungame), idcdate, idcuptime, idcclick, WideText(r, kGmemo),
      WideText(r, kGalias)));
}

}  // namespace

// Negative values have to be caught before the cast: -1 would turn into 4294967295. Deleted
// becomes 0 with or without a folder, Downloaded only without one.
std::u16string AllGamesStatusText(int status, bool hasFolder) {
  if (status == static_cast<int>(GameStatus::Deleted)) status = 0;
  if (status == static_cast<int>(GameStatus::Downloaded) && !hasFolder) status = 0;
  return status >= 0 ? GameStatusToText(static_cast<uint32_t>(status)) : u"";
}

bool LoadAllGames(LocalGameDb& db, GameRows& out) {
  GameRows rows;
  try {
    // The rows are read in place: no intermediate row of values per game.
    if (db.ForEachRow(kAllGamesQuery, kColumns, [&rows](const LocalGameDb::RowCursor& r) {
          rows.push_back(RowOf(r));
          return true;
        }) < 0)
      return false;  // the database logged why
  } catch (const LoadError& e) {
    kxlog()->warn("load all games: column {}: {}", e.column, e.what());
    return false;
  }
  out.swap(rows);
  return true;
}

void AllGamesLoader::Publish(GameRows rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A list nobody took lands in the parameter and is freed after the lock is released.
  handOver_.swap(rows);
  ++generation_;
}

bool AllGamesLoader::TakeNewer(uint64_t& taken, GameRows& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With taken = 3 and generation 5 the caller gets load 5 and never sees 4.
  if (generation_ <= taken) return false;
  out.clear();
  out.swap(handOver_);
  taken = generation_;
  return true;
}

// Swapping is enough while nothing is parked. Otherwise the row pointers are copied, so the rows
// outlive the parameter and are left for DropRetired.
void AllGamesLoader::Retire(GameRows rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (retired_.empty())
    retired_.swap(rows);
  else
    retired_.insert(retired_.end(), rows.begin(), rows.end());
}

void AllGamesLoader::DropRetired() {
  GameRows dropped;  // outlives the lock: the rows are freed after it is released
  std::lock_guard<std::mutex> lock(mutex_);
  dropped.swap(retired_);
}

uint64_t AllGamesLoader::Generation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

void RunAllGamesLoader(const std::shared_ptr<AllGamesLoader>& shared, LocalGameDb* db, AllGamesTimings timings,
                       const std::function<void()>& post) {
  AllGamesLoader& s = *shared;
  // Quit is set before a stop gives up on the thread: from then on nothing is read or posted.
  const auto live = [&s] { return !s.quit.isSet() && !platform::Thread::currentIsAbandoned(); };
  const auto load = [&] {
    s.DropRetired();
    GameRows rows;
    if (live() && LoadAllGames(*db, rows)) s.Publish(std::move(rows));
  };
  const auto announce = [&] {
    if (!live()) return;
    s.CountPost();
    post();
  };

  load();
  announce();
  // Only the refresh is forgotten here: a quit set during the first load must still end us.
  s.refresh.reset();
  for (;;) {
    const uint32_t woke = platform::waitForMultiple({&s.quit, &s.refresh}, false, timings.reloadMs);
    if (woke == platform::kWaitObject0) return;
    if (woke == platform::kWaitObject0 + 1)
      s.refresh.reset();
    else if (woke != platform::kWaitTimeout)
      continue;
    // Refresh was reset before this load, so a request made while the table is being read stays
    // set and brings another load.
    load();
    // The first post isn't waited for, so its acknowledgement may still be set and would end the
    // wait below at once.
    s.ack.reset();
    PostUntilAcknowledged(s.quit, s.ack, timings.ackRepostMs, [&] {
      announce();
      return true;
    });
    s.ack.reset();
  }
}
