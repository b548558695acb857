// LocalCatalogMerger: the catalogue sync's merge steps on the local game database: the merge of
// the parsed catalogue (catalog_merge.h), the marks of the special games, and the removal of
// withdrawn games through the download task manager and the game services
// (withdrawn_game_removal.h).
//
// Contract: see ICatalogMerger. The game disks for folder deletion come from `drives` at each
// removal (empty: section [drives] of config.ini beside the program, read anew each time).
// Thread-safety: called from the catalogue sync thread only.
#pragma once

#include <functional>
#include <memory>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/sync/catalog_merger.h"
#include "kestrix/catalogue/sync/removal_notifier.h"
#include "kestrix/catalogue/sync/task_deleter.h"
#include "platform/drive_map.h"

namespace kestrix {

class LocalCatalogMerger : public ICatalogMerger {
 public:
  LocalCatalogMerger(LocalGameDb& db, std::shared_ptr<ITaskDeleter> tasks, std::shared_ptr<IRemovalNotifier> notifier,
                     std::function<platform::DriveMap()> drives = {});

  int MergeCatalogue(CatalogSync& sync) override;
  void MarkSpecialGamesForUpdate() override;
  void RemoveWithdrawnGames(CatalogSync& sync) override;

 private:
  LocalGameDb& db_;
  std::shared_ptr<ITaskDeleter> tasks_;
  std::shared_ptr<IRemovalNotifier> notifier_;
  std::function<platform::DriveMap()> drives_;
};

}  // namespace kestrix
