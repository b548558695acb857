/*
 * Resolves each dependency at the moment of the call: a member that was set wins, and an empty one
 * falls back to the process-wide object or function, so nothing is cached here between calls.
 */
#include "kestrix/ui/gamefolders/game_folder_services.h"

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/settings.h"
#include "kestrix/download/manager/p2p_manager.h"
#include "kestrix/servers/choice/game_notifications.h"

namespace kestrix {

LocalGameDb& GameFolderServices::Db() const { return db ? *db : LocalGameDb::Instance(); }

kcore::P2pManager& GameFolderServices::Manager() const { return manager ? *manager : kcore::P2pManager::GetInstance(); }

// Returns a map by value on each call, so steps that must agree on the disks share one result.
platform::DriveMap GameFolderServices::Drives() const {
  return drives ? drives() : platform::DriveMap::fromConfig(ConfigIniPath());
}

int GameFolderServices::NotifyRemove(uint32_t gid, bool filesDeleted) const {
  return notices ? notices->NotifyRemove(gid, filesDeleted) : NotifyRemoveGame(gid, filesDeleted);
}

int GameFolderServices::NotifyPath(uint32_t gid, const std::u16string& folder) const {
  return notices ? notices->NotifyPath(gid, folder) : NotifyGamePath(gid, folder);
}

}  // namespace kestrix
