/*
 * Copies the entries with idcdelete 1 out of a catalogue, then clears them from this PC. The ids
 * whose download task could be deleted choose the tGameList rows; each row read leads to a notice
 * and perhaps a folder deletion, and one DELETE closes the pass. The rows must go last, since
 * gsvrpath is read from them.
 */
#include "kestrix/catalogue/sync/withdrawn_game_removal.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kestrix/catalogue/records/game_row.h"
#include "kestrix/catalogue/sync/folder_tree_delete.h"
#include "kestrix/common/wide_text.h"

namespace kestrix {

namespace {

constexpr uint32_t kDeleteTypeWithFolder = 2;

// The id as the table may hold it: an integer (its low 32 bits, as ids are unsigned), or text in
// a hand-edited row.
std::optional<uint32_t> gidOf(const util::Any& value) {
  if (value.Is<int>()) return uint32_t(value.Cast<int>());
  // Reading stops at the first character that is no digit, so "12abc" gives 12.
  if (value.Is<std::string>()) return uint32_t(std::strtoul(value.Cast<std::string>().c_str(), nullptr, 10));
  return std::nullopt;
}

std::string textOf(const util::Any& value) {
  return value.Is<std::string>() ? value.Cast<std::string>() : std::string();
}

}  // namespace

CatalogueMap CollectWithdrawnGames(const CatalogueMap& catalogue) {
  CatalogueMap withdrawn;
  for (const auto& [gid, game] : catalogue) {
    if (game.idcdelete == 1) withdrawn.emplace(gid, game);
  }
  return withdrawn;
}

void RemoveWithdrawnGames(LocalGameDb& db, const CatalogueMap& withdrawn, ITaskDeleter& tasks,
                          IRemovalNotifier& notifier, const platform::DriveMap& drives) {
  std::vector<uint32_t> ids;
  for (const auto& [gid, game] : withdrawn) {
    // A running download stays; the manager has said why.
    if (tasks.DeleteTask(gid)) ids.push_back(gid);
  }
  // Without this, the queries below would be built with an empty "IN()".
  if (ids.empty()) return;
  const std::string idList = JoinIds(ids);

  std::vector<std::shared_ptr<DbRow>> rows;
  db.Query("SELECT gid, gsvrpath FROM tGameList WHERE gid IN(" + idList + ");", rows);
  for (const auto& row : rows) {
    const auto gidValue = row->find("gid");
    const auto pathValue = row->find("gsvrpath");
    const std::optional<uint32_t> gid = gidValue == row->end() ? std::nullopt : gidOf(gidValue->second);
    // A row whose gid is neither integer nor text gets no notice and keeps its folder.
    if (!gid) continue;
    const std::u16string path = pathValue == row->end() ? std::u16string() : Utf8ToWide(textOf(pathValue->second));
    notifier.NotifyRemoveGame(*gid, 0);
    const auto game = withdrawn.find(*gid);
    // Only the catalogue entry carries deletetype, hence the lookup by the row's gid; an id it
    // does not hold leaves the folder alone.
    if (game != withdrawn.end() && game->second.deletetype == kDeleteTypeWithFolder) DeleteFolderTree(path, drives);
  }
  db.Execute("DELETE FROM tGameList WHERE gid IN(" + idList + ");");
}

}  // namespace kestrix
