/*
 * Marks found games as downloaded in tGameList. ImportRowsIntoDb takes one copy of the catalogue,
 * skips rows whose game is not in it and runs the statement built by ImportSql for the others. A
 * row that changes nothing is logged and the loop goes on.
 */
#include "kestrix/ui/batchadd/game_import.h"

#include <fmt/format.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/common/log.h"
#include "kestrix/common/sql_text.h"
#include "platform/text.h"

namespace kestrix {

std::string ImportSql(const ImportRow& row, int64_t now) {
  const uint64_t version = row.time != 0 ? row.time : kUnknownVersion;
  return fmt::format("UPDATE tGameList SET svrver={}, gsvrpath='{}', gupdatetime={}, status={} WHERE GID={}",
                     version, platform::utf16ToUtf8(EscapeSqlText(row.folder)), now, 1, row.gameId);
}

std::set<uint32_t> ImportRowsIntoDb(const ImportRows& rows, const CatalogSync& catalogue, LocalGameDb& db,
                                    int64_t now) {
  CatalogueMap games;
  catalogue.CopyCatalogue(games);
  std::set<uint32_t> stored;
  for (const ImportRow& row : rows) {
    // The range is tested before the cast: 4294967301 would otherwise narrow to 5 and could
    // register another game.
    if (row.gameId > UINT32_MAX || !games.contains(static_cast<uint32_t>(row.gameId))) continue;
    const int changed = db.Execute(ImportSql(row, now));
    // A game found in two folders runs two updates; when both succeed, the later row's folder
    // stays and the id is returned once.
    if (changed > 0) {
      stored.insert(static_cast<uint32_t>(row.gameId));
      kxlog()->info("batch add: game {} registered at {}{}", row.gameId, platform::utf16ToUtf8(row.folder),
                    row.time != 0 ? "" : " (its image carries no time: version unknown, checked at the next update)");
    } else {
      kxlog()->warn("batch add: game {} not registered ({} rows changed)", row.gameId, changed);
    }
  }
  return stored;
}

}  // namespace kestrix
