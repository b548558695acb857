/*
 * Binds the free merge and removal functions to the local database and the sync's shared
 * catalogue. The merge keeps the catalogue lock throughout, while the removal copies the withdrawn
 * games under it and works on that copy after letting go.
 */
#include "kestrix/catalogue/sync/local_catalog_merger.h"

#include <mutex>

#include "kestrix/catalogue/sync/catalog_merge.h"
#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/catalogue/sync/withdrawn_game_removal.h"
#include "kestrix/common/log.h"
#include "kestrix/common/settings.h"

namespace kestrix {

LocalCatalogMerger::LocalCatalogMerger(LocalGameDb& db, std::shared_ptr<ITaskDeleter> tasks,
                                       std::shared_ptr<IRemovalNotifier> notifier,
                                       std::function<platform::DriveMap()> drives)
    : db_(db), tasks_(std::move(tasks)), notifier_(std::move(notifier)), drives_(std::move(drives)) {
  if (!drives_) {
    drives_ = [] {
      platform::DriveMap map = platform::DriveMap::fromConfig(ConfigIniPath());
      for (const std::string& problem : map.problems()) kxlog()->warn("config.ini [drives]: {}", problem);
      return map;
    };
  }
}

int LocalCatalogMerger::MergeCatalogue(CatalogSync& sync) {
  std::lock_guard lock(sync.catalogueLock());
  // The qualifier is needed: inside the class the plain name finds the member, not the free
  // function.
  return kestrix::MergeCatalogue(db_, sync.catalogue(), [&sync] { return sync.QuitRequested(); });
}

void LocalCatalogMerger::MarkSpecialGamesForUpdate() { kestrix::MarkSpecialGamesForUpdate(db_); }

void LocalCatalogMerger::RemoveWithdrawnGames(CatalogSync& sync) {
  CatalogueMap withdrawn;
  {
    std::lock_guard lock(sync.catalogueLock());
    withdrawn = CollectWithdrawnGames(sync.catalogue());
  }
  // Leaving here also spares the call to drives_(), which by default reads config.ini.
  if (withdrawn.empty()) return;
  kestrix::RemoveWithdrawnGames(db_, withdrawn, *tasks_, *notifier_, drives_());
}

}  // namespace kestrix
