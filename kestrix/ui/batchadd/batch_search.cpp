/*
 * Turns the dialog's disk choice into drive letters and runs the search behind it. RunSearch walks
 * the drives one after another, matches the collected folders against their torrent images, then
 * drops known games and sorts. One stop flag, owned by the caller, is passed into the walk and the
 * matching and read again between these steps.
 */
#include "kestrix/ui/batchadd/batch_search.h"

#include <algorithm>

#include "kestrix/common/log.h"
#include "kestrix/ui/batchadd/folder_walk.h"
#include "kestrix/ui/batchadd/torrent_match.h"

namespace kestrix {

std::vector<char> DrivesToSearch(int index, const std::u16string& text, const std::set<char16_t>& disks) {
  std::vector<char> drives;
  if (index != 0 && !text.empty()) {
    const char16_t c = text[0];
    // A first character outside ASCII leaves the list empty, so nothing is searched.
    if (c < 0x80) drives.push_back(static_cast<char>(c));
    return drives;
  }
  for (char16_t letter : disks) drives.push_back(static_cast<char>(letter));
  return drives;
}

ImportRows RunSearch(const SearchRequest& request, const std::atomic<bool>& searching, const CatalogSync& catalogue,
                     LocalGameDb& db, const std::function<uint32_t()>& bind) {
  std::vector<FoundFolder> folders;
  for (char drive : request.drives) {
    const std::optional<std::string> root = request.driveMap.folderOf(drive);
    if (!root) {
      kxlog()->warn("batch add: disk {} has no folder in [drives], not searched", drive);
      continue;
    }
    CollectFolders(drive, *root, request.depth, searching, folders);
  }
  ImportRows rows;
  if (searching.load()) rows = MatchTorrents(folders, searching, catalogue, bind);
  // Read again because a stop during MatchTorrents can leave a partial result, which must not
  // reach the caller.
  if (!searching.load()) return {};
  DropKnownGames(rows, catalogue, db);
  std::sort(rows.begin(), rows.end(), [](const ImportRow& a, const ImportRow& b) {
    return a.gameId != b.gameId ? a.gameId < b.gameId : a.folder < b.folder;
  });
  kxlog()->info("batch add: {} folders searched, {} games found", folders.size(), rows.size());
  return rows;
}

}  // namespace kestrix
