/*
 * Completes a page's dependencies on a copy: a member already set is kept, an empty one gets the
 * program's own service, and the caller's struct stays as it was.
 */
#include "kestrix/ui/pages/frame/game_page_deps.h"

#include <ctime>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/sync/catalog_sync.h"

GamePageDeps GamePageDeps::Resolved() const {
  GamePageDeps d = *this;
  if (!d.tasks) d.tasks = ProcessTaskManager();
  if (!d.setGameStatus)
    d.setGameStatus = [](uint32_t gid, int32_t status) { return LocalGameDb::Instance().UpdateGameStatus(gid, status); };
  if (!d.refreshCatalogue) d.refreshCatalogue = [] { kestrix::CatalogSync::Instance().Kick(); };
  if (!d.now) d.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
  return d;
}
