// The batch-add search without its dialog: the game disks to search, their folders down to a
// depth, the folders recognised by their torrent images, and the games not yet on a disk.
//
// Contract:
//  - DrivesToSearch(index, text, disks): with the combo box's item 0 ("全部") selected, or an
//    item with an empty text, every configured disk in ascending order; otherwise the first
//    character of the item's text alone.
//  - RunSearch(request, searching, catalogue, db, bind): for each drive in order, the folders
//    of its local folder (request.drives maps the letter; an unmapped letter is logged and
//    skipped); then, while `searching` holds, MatchTorrents; rows found before a stop are
//    dropped; when still searching, DropKnownGames and a sort by game id (rows of one game in
//    two folders by folder). The caller hands the rows over only when `searching` still holds.
//
// Thread-safety: RunSearch runs on the search thread; see torrent_match.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kestrix/ui/batchadd/import_row.h"
#include "platform/drive_map.h"

class LocalGameDb;

namespace kestrix {

class CatalogSync;

struct SearchRequest {
  int depth = 3;
  std::vector<char> drives;  // upper-case letters, in search order
  platform::DriveMap driveMap;
};

std::vector<char> DrivesToSearch(int index, const std::u16string& text, const std::set<char16_t>& disks);

ImportRows RunSearch(const SearchRequest& request, const std::atomic<bool>& searching, const CatalogSync& catalogue,
                     LocalGameDb& db, const std::function<uint32_t()>& bind);

}  // namespace kestrix
