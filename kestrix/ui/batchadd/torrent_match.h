// Recognition of game folders by the torrent image in their metadata folder, and the filter
// that keeps only games of the cloud catalogue not yet on a game disk.
//
// Contract:
//  - ImagePathOf(folder): the image file of a folder given in either form (ending in its
//    separator): "<folder>\a17e…\a17e….tor" in the Windows form, "<folder>/a17e…/a17e….tor"
//    in the local form (the separator after the folder is doubled, as the stored form has it).
//  - MatchTorrents(folders, searching, catalogue, bind): binds the file-store library through
//    `bind` (BindFileStoreLibrary by default); when that fails, clears the seven entry points
//    and returns no rows. Otherwise, in list order while `searching` holds, a folder whose
//    image is a plain file (not a link, pipe or device) and opens gives its image's resource
//    id, total bytes and creation time; a
//    game the catalogue knows (looked up under its lock) becomes a row {1, id, total bytes,
//    time, the catalogue's name, the folder's Windows form}. Missing and unreadable images
//    are skipped. At the end the seven entry points are cleared (the library stays loaded).
//  - DropKnownGames(rows, catalogue, db): removes, keeping the order of the rest, each row
//    whose game is not in a copy of the catalogue, is withdrawn there (idcdelete), or for which
//    "SELECT COUNT(1) FROM tgamelist WHERE gid=<id> AND gsvrpath<>'';" gives more than 0 (the
//    game already has a folder; -1 when the database is closed keeps the row).
//  - KnownGameCountSql(gid): that statement.
//
// Thread-safety: the search thread runs them; CatalogSync and LocalGameDb take their own locks.
// MatchTorrents uses the process-wide file-store entry points: one search at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestrix/ui/batchadd/folder_walk.h"
#include "kestrix/ui/batchadd/import_row.h"

class LocalGameDb;

namespace kestrix {

class CatalogSync;

inline constexpr char kImageTag[] = "a17e3c95d20b4f68e91c7d04b6a25f3e";

std::string ImagePathOf(const std::string& folder, char separator);

ImportRows MatchTorrents(const std::vector<FoundFolder>& folders, const std::atomic<bool>& searching,
                         const CatalogSync& catalogue, const std::function<uint32_t()>& bind);

std::string KnownGameCountSql(uint64_t gid);
void DropKnownGames(ImportRows& rows, const CatalogSync& catalogue, LocalGameDb& db);

}  // namespace kestrix
