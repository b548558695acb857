/*
 * Passes news of added, removed and moved games to the process's game service, and lets two
 * callback interfaces reach the same functions. The free functions share one pattern: ask the
 * gate, get the service, call it through a pointer of their own, and turn an exception into a log
 * line. Holding that pointer keeps the service alive during the call even if the holder lets go of
 * it.
 */
#include "kestrix/servers/choice/game_notifications.h"

#include <exception>
#include <memory>
#include <vector>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/game_server.h"
#include "kestrix/common/log.h"
#include "kestrix/servers/choice/game_service_choice.h"

namespace kestrix {

int NotifyInsertGames(const std::set<uint32_t>& gids, LocalGameDb* db) {
  if (gids.empty() || !IsGameServerLocal()) return 0;
  const std::shared_ptr<GameService> service = GetGameService();
  if (!service) {
    kxlog()->error("can't get game service,notify insert game fail");
    return -1;
  }
  std::vector<std::shared_ptr<dbformat>> rows;
  (db ? *db : LocalGameDb::Instance()).GetGameRecords(gids, rows);
  int announced = 0;
  for (std::shared_ptr<dbformat>& row : rows) {
    if (!row || row->gid == kOwnUpdateGameId) continue;
    // The try sits inside the loop so that one failing game does not stop the rest: with three
    // rows of which the second throws, the first and third can still bring the result to 2.
    try {
      if (service->NotifyInsert(row) > 0) ++announced;
    } catch (const std::exception& e) {
      kxlog()->error("notify insert game {} failed: {}", row->gid, e.what());
    }
  }
  return announced;
}

int NotifyRemoveGame(uint32_t gid, bool filesDeleted) {
  if (!IsGameServerLocal()) return 0;
  const std::shared_ptr<GameService> service = GetGameService();
  if (!service) {
    kxlog()->error("can't get game service,notify remove game fail");
    return -1;
  }
  try {
    return service->NotifyRemove(gid, filesDeleted);
  } catch (const std::exception& e) {
    // An exception gives the same -1 as a missing service; only the log tells the two apart.
    kxlog()->error("notify remove game {} failed: {}", gid, e.what());
    return -1;
  }
}

int NotifyGamePath(uint32_t gid, const std::u16string& folder) {
  if (!IsGameServerLocal()) return 0;
  const std::shared_ptr<GameService> service = GetGameService();
  if (!service) {
    kxlog()->error("can't get game service,notify update game path fail");
    return -1;
  }
  try {
    return service->UpdatePath(gid, folder);
  } catch (const std::exception& e) {
    kxlog()->error("notify path of game {} failed: {}", gid, e.what());
    return -1;
  }
}

int GameServiceAnnouncer::NotifyInsertGames(const std::set<uint32_t>& gids) {
  // The qualified name is needed: inside the class the plain name finds this member first, and the
  // call would recurse without end.
  return kestrix::NotifyInsertGames(gids);
}

void InstallGameServiceAnnouncer() { kcore::SetGameAnnouncer(std::make_shared<GameServiceAnnouncer>()); }

int GameServiceRemovalNotifier::NotifyRemoveGame(uint32_t gid, uint8_t flag) {
  // Qualified for the same reason: the bool would convert to uint8_t and the member would call
  // itself.
  return kestrix::NotifyRemoveGame(gid, flag != 0);
}

}  // namespace kestrix
