// LookupGameConfigPath: the download folder the catalogue configures for a game (its "gpath",
// relative to a game disk), as the download task reads it before it settles its folder.
//
// Contract: found -> path is the game's configured folder, true. Not in the catalogue -> one
// error line naming the game id and the number of games in the catalogue, false, path unchanged.
// The path is returned as the catalogue holds it; whoever joins it to a disk checks it.
//
// Thread-safety: safe from any thread; holds the catalogue's lock only for the search and copy.
#pragma once

#include <cstdint>
#include <string>

#include "kestrix/catalogue/sync/catalog_sync.h"

namespace kcore {

bool LookupGameConfigPath(kestrix::CatalogSync& catalogue, uint32_t gameId, std::u16string& path);

}  // namespace kcore
