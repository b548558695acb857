/*
 * Turns a list of walked folders into import rows in two passes. MatchTorrents reads the torrent
 * image of each folder through the file-store library and names the game from the catalogue;
 * DropKnownGames then thins the rows using the catalogue and the local database. The library's
 * entry points are bound at the start of the first pass and cleared on each way out of it, so the
 * second pass works without them.
 */
#include "kestrix/ui/batchadd/torrent_match.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/common/log.h"
#include "kestrix/download/engine/file_store_entry_points.h"
#include "platform/text.h"
#include "swarmelcore/image/torrent.h"

namespace kestrix {

std::string ImagePathOf(const std::string& folder, char separator) {
  std::string path;
  // Reserves enough for one allocation: sizeof counts the tag's 32 characters and its terminator,
  // so 2 * 33 + 6 = 72 covers the 70 appended after the folder.
  path.reserve(folder.size() + 2 * sizeof(kImageTag) + 6);
  path.append(folder).append(1, separator).append(kImageTag).append(1, separator).append(kImageTag).append(".tor");
  return path;
}

ImportRows MatchTorrents(const std::vector<FoundFolder>& folders, const std::atomic<bool>& searching,
                         const CatalogSync& catalogue, const std::function<uint32_t()>& bind) {
  ImportRows rows;
  if (const uint32_t rc = bind(); rc != 0) {
    kxlog()->error("batch add: the file-store library cannot be bound ({}), no folder is recognised", rc);
    kcore::ClearFileStoreEntryPoints();
    return rows;
  }
  for (const FoundFolder& folder : folders) {
    // Relaxed order is enough because the flag only asks for a stop and publishes no other data.
    // Rows found so far are still returned.
    if (!searching.load(std::memory_order_relaxed)) break;
    const std::string image = ImagePathOf(folder.local, '/');
    // Only a plain file: a link can name the image of a game kept in another folder, which
    // would register this folder for a game it does not hold.
    struct stat st;
    if (::lstat(image.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode)) {
      kxlog()->debug("batch add: image {} is no plain file, skipped", image);
      continue;
    }
    CTorrent* torrent = nullptr;
    if (const uint32_t rc = kcore::FsOpenTorrent(image.c_str(), &torrent); rc != 0 || !torrent) {
      kxlog()->debug("batch add: image {} does not open ({})", image, rc);
      continue;
    }
    // The values are copied out first, since the torrent must not be used after FsCloseTorrent.
    const uint32_t id = torrent->get_resource_id();
    const uint64_t total = torrent->get_total_bytes();
    const uint32_t time = torrent->get_created_time();
    kcore::FsCloseTorrent(torrent);
    const std::optional<CatalogGame> game = catalogue.FindGame(id);
    if (!game) continue;
    rows.push_back(ImportRow{1, id, total, time, game->gname, platform::utf8ToUtf16(folder.windows)});
  }
  kcore::ClearFileStoreEntryPoints();
  return rows;
}

std::string KnownGameCountSql(uint64_t gid) {
  return fmt::format("SELECT COUNT(1) FROM tgamelist WHERE gid={} AND gsvrpath<>'';", gid);
}

void DropKnownGames(ImportRows& rows, const CatalogSync& catalogue, LocalGameDb& db) {
  // Working on a copy keeps the catalogue lock from being held during the database queries.
  CatalogueMap games;
  catalogue.CopyCatalogue(games);
  std::erase_if(rows, [&](const ImportRow& row) {
    const auto it = games.find(static_cast<uint32_t>(row.gameId));
    // The cast above cuts the id to 32 bits: 4294975397 would find game 8101. The range check
    // drops such a row whatever the lookup gave.
    if (row.gameId > UINT32_MAX || it == games.end() || it->second.idcdelete != 0) return true;
    return db.QueryInt(KnownGameCountSql(row.gameId)) > 0;
  });
}

}  // namespace kestrix
