/*
 * Reads the games from the database in one query, then adds click figures from a second source,
 * batch by batch. Each batch makes two calls with the same gid list and matches the answers by
 * gid, so the records keep the query's order whatever order or gaps the answers have. The defaults
 * go in before the first batch because a stop may leave later records unasked.
 */
#include "kestrix/ui/pages/downloaded/local_game_loader.h"

#include <list>
#include <map>

#include <fmt/format.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/ui/kit/game_list_row.h"
#include "kestrix/ui/pages/downloaded/click_source.h"
#include "platform/event.h"

std::u16string LastClickText(std::optional<uint32_t> time) {
  if (!time) return u"--";
  if (*time == 0) return u"";
  return FormatLocalTime(*time);
}

std::vector<LocalGameRecord> LoadLocalGames(LocalGameDb& db, IClickSource& clicks, bool withDeleting,
                                            const platform::Event* stop) {
  std::vector<LocalGameRecord> records;
  db.GetLocalGames(records, withDeleting);
  for (LocalGameRecord& r : records) {
    r.lastClickTime = 0;
    r.lastClickText = LastClickText(std::nullopt);
    r.serverClickText.assign(1, u'0');  // (assigning the literal trips a false -Wrestrict in GCC 12)
  }
  for (size_t begin = 0; begin < records.size(); begin += kClickBatch) {
    if (stop && stop->isSet()) break;
    // With 12,000 records the ranges are 0..4999, 5000..9999 and 10000..11999.
    const size_t end = std::min(records.size(), begin + kClickBatch);
    std::list<uint32_t> gids;
    for (size_t i = begin; i < end; ++i) gids.push_back(records[i].gid);

    std::map<uint32_t, uint32_t> times;
    clicks.LastClickTimes(gids, times);
    for (size_t i = begin; i < end; ++i) {
      // A missing gid and a time of 0 both store 0 in lastClickTime; only the text keeps them
      // apart.
      const auto it = times.find(records[i].gid);
      records[i].lastClickTime = it == times.end() ? 0 : it->second;
      records[i].lastClickText = LastClickText(it == times.end() ? std::nullopt : std::optional(it->second));
    }

    std::map<uint32_t, uint32_t> counts;
    clicks.ServerClicks(gids, counts);
    for (size_t i = begin; i < end; ++i) {
      const auto it = counts.find(records[i].gid);
      records[i].serverClickText = it == counts.end() ? u"0" : Utf8ToWide(fmt::format("{}", it->second));
    }
  }
  return records;
}
