// LoadLocalGames: one load of the downloaded page: the local games with the game-menu
// server's click figures.
//
// Contract:
//  - Reads db.GetLocalGames(out, withDeleting) (games on a game disk except status 0; with
//    withDeleting also every game in status 7). A failed query leaves what it read.
//  - Then, in batches of at most kClickBatch records in order, asks clicks.LastClickTimes and
//    clicks.ServerClicks for the gids of the batch, and fills each record: lastClickTime (0
//    when none was given), lastClickText ("--" when none was given, "" for 0, else the local
//    time "YYYY-MM-DD hh:mm:ss") and serverClickText (the count in decimal, "0" when none).
//  - stop, when given and set, ends the batches early (the records not yet asked keep "--"
//    and "0"): a page going away does not wait for the server.
//
// Thread-safety: runs on the page's worker thread; db is safe from any thread, clicks is the
// worker's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/catalogue/records/game_records.h"

class IClickSource;
class LocalGameDb;
namespace platform {
class Event;
}

inline constexpr size_t kClickBatch = 5000;

std::u16string LastClickText(std::optional<uint32_t> time);
std::vector<LocalGameRecord> LoadLocalGames(LocalGameDb& db, IClickSource& clicks, bool withDeleting,
                                            const platform::Event* stop = nullptr);
