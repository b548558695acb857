#include "kestrix/ui/pages/allgames/all_games_loader.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/records/game_status.h"
#include "kestrix/common/log.h"
#include "kestrix/common/wide_text.h"
#include "platform/thread.h"
#include "platform/waitable.h"

namespace {

struct LoadError : std::runtime_error {
  LoadError(const std::string& what, const std::string& column) : std::runtime_error(what), column(column) {}
  std::string column;
};

const util::Any& Field(const DbRow& row, const char* name) {
  const auto it = row.find(name);
  if (it == row.end()) throw LoadError("invalid map<K, T> key", name);
  return it->second;
}

int Int(const DbRow& row, const char* name) {
  const util::Any& v = Field(row, name);
  if (!v.Is<int>()) throw LoadError("not an integer", name);
  return v.Cast<int>();
}

const std::string& Text(const DbRow& row, const char* name) {
  const util::Any& v = Field(row, name);
  if (!v.Is<std::string>()) throw LoadError("not a text", name);
  return v.Cast<std::string>();
}

GameListRow RowOf(const DbRow& r) {
  const int gid = Int(r, "gid");
  const int status = Int(r, "status");
  const int gsize = Int(r, "gsize");
  const int idcdate = Int(r, "idcdate");
  const int idcuptime = Int(r, "idcuptime");
  const int idcclick = Int(r, "idcclick");
  const bool hasFolder = !Text(r, "gsvrpath").empty();
  return BuildGameListRow(static_cast<uint32_t>(gid), Utf8ToWide(Text(r, "gname")),
                          AllGamesStatusText(status, hasFolder), static_cast<uint32_t>(gsize),
                          Utf8ToWide(Text(r, "grungame")), idcdate, idcuptime, idcclick, Utf8ToWide(Text(r, "gmemo")),
                          Utf8ToWide(Text(r, "galias")));
}

}  // namespace

std::u16string AllGamesStatusText(int status, bool hasFolder) {
  if (status == static_cast<int>(GameStatus::Deleted)) status = 0;
  if (status == static_cast<int>(GameStatus::Downloaded) && !hasFolder) status = 0;
  return status >= 0 ? GameStatusToText(static_cast<uint32_t>(status)) : u"";
}

bool LoadAllGames(LocalGameDb& db, GameRows& out) {
  std::vector<std::shared_ptr<DbRow>> result;
  if (db.Query(kAllGamesQuery, result) < 0) return false;  // the database logged why
  GameRows rows;
  rows.reserve(result.size());
  try {
    for (const auto& r : result) rows.push_back(std::make_shared<GameListRow>(RowOf(*r)));
  } catch (const LoadError& e) {
    kxlog()->warn("load all games: column {}: {}", e.column, e.what());
    return false;
  }
  out.swap(rows);
  return true;
}

void AllGamesLoader::Publish(GameRows rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  handOver_.swap(rows);
  ++generation_;
}

bool AllGamesLoader::TakeNewer(uint64_t& taken, GameRows& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (generation_ <= taken) return false;
  out.clear();
  out.swap(handOver_);
  taken = generation_;
  return true;
}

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
    load();
    s.ack.reset();
    announce();
    for (;;) {
      const uint32_t answered = platform::waitForMultiple({&s.quit, &s.ack}, false, timings.ackRepostMs);
      if (answered != platform::kWaitTimeout) break;
      announce();
    }
    s.ack.reset();
  }
}
