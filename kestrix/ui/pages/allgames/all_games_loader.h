// The all-games page's loader: reading the catalogue table into game rows, and the thread that
// reloads it and hands the rows over to the page.
//
// Contract:
//  - LoadAllGames(db, out): runs kAllGamesQuery through db.ForEachRow and builds one row per
//    result row as it is read (the database stays held meanwhile), in result order, its columns
//    looked up by name: gid, status, gsize (KB), idcdate, idcuptime and idcclick integers,
//    gname, grungame, gmemo, galias and gsvrpath texts.
//    The status text: 4 and 1 without a folder (empty gsvrpath) read as 0; 0 to 7 give their
//    word, anything else an empty text. Both times show as local "%04d-%02d-%02d
//    %02d:%02d:%02d", or "--" outside 0 to 2,147,471,999 s (FormatLocalTime). True and out replaced on success;
//    false (out untouched) when the query fails, a column is missing or holds another kind of
//    value (logged at warning level).
//  - AllGamesLoader: what the thread shares with the page, held by both through shared_ptr:
//    the quit, refresh and acknowledgement events (manual reset) and the hand-over list with
//    its generation (one per successful load). Publish() replaces the hand-over list and moves
//    the generation on; TakeNewer(taken, out) hands the list over only when its generation is
//    newer than `taken`, so a message repeated for a load already taken hands over nothing.
//    Retire(rows) parks the page's previous rows for the thread to free before its next load,
//    so freeing thousands of rows does not hold up the UI thread.
//  - RunAllGamesLoader(shared, db, timings, post): the thread. Loads and posts at once; then
//    waits for quit or refresh at most reloadMs; on either a refresh or the time-out it loads
//    again, posts, and waits for the acknowledgement or quit, posting again after every
//    ackRepostMs. A failed load still posts (the page then keeps its rows). Once quit is set
//    (it is set before the thread is abandoned) it reads and posts nothing more; it ends at
//    its next wait.
//
// Thread-safety: AllGamesLoader's members are safe from any thread; LoadAllGames from any
// thread (db serialises its statements).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kestrix/ui/kit/game_list_row.h"
#include "platform/event.h"

class LocalGameDb;

inline constexpr char kAllGamesQuery[] =
    "SELECT gid,gname,status,gsize,grungame,idcdate,idcuptime,gmemo,galias,idcclick,gsvrpath FROM tGameList";

struct AllGamesTimings {
  uint32_t reloadMs = 2000;       // between loads when nothing asks for one
  uint32_t ackRepostMs = 5000;    // a hand-over not taken by then is announced again
  uint32_t stopWaitMs = 5000;     // for the loader at the exit notice
  uint32_t destroyWaitMs = 3000;  // for the loader when the page goes
};

std::u16string AllGamesStatusText(int status, bool hasFolder);
bool LoadAllGames(LocalGameDb& db, GameRows& out);

class AllGamesLoader {
 public:
  platform::Event quit{platform::EventReset::Manual};
  platform::Event refresh{platform::EventReset::Manual};
  platform::Event ack{platform::EventReset::Manual};

  void Publish(GameRows rows);
  bool TakeNewer(uint64_t& taken, GameRows& out);
  uint64_t Generation() const;
  void Retire(GameRows rows);
  void DropRetired();
  // UM_LIST_DATA_READY messages the thread has posted.
  uint64_t Posts() const { return posts_.load(); }
  void CountPost() { ++posts_; }

 private:
  mutable std::mutex mutex_;
  GameRows handOver_;
  GameRows retired_;
  uint64_t generation_ = 0;
  std::atomic<uint64_t> posts_{0};
};

void RunAllGamesLoader(const std::shared_ptr<AllGamesLoader>& shared, LocalGameDb* db, AllGamesTimings timings,
                       const std::function<void()>& post);
