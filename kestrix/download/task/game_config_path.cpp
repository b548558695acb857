/*
 * Copies a game's configured folder while holding the catalogue's lock, and on a miss takes the
 * game count out of the locked block so that the error is logged after the lock is released.
 */
#include "kestrix/download/task/game_config_path.h"

#include <mutex>

#include "kestrix/common/log.h"

namespace kcore {

bool LookupGameConfigPath(kestrix::CatalogSync& catalogue, uint32_t gameId, std::u16string& path) {
  size_t games = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(catalogue.catalogueLock());
    const kestrix::CatalogueMap& map = catalogue.catalogue();
    if (auto it = map.find(gameId); it != map.end()) {
      path = it->second.gpath;
      return true;
    }
    games = map.size();
  }
  kxlog()->error("{}不在游戏库中(游戏数={})，获取配置路径失败", gameId, games);
  return false;
}

}  // namespace kcore
