// GameFolderServices: what the folder commands reach outside themselves. Every member left empty
// means the program's own: the process's local game database, the process's download task
// manager, the game service's notices (which announce nothing unless the game-menu server is
// this PC), the game disks of config.ini [drives].
//
// Contract:
//  - Db(), Manager(), Drives(): the given object, else the process's.
//  - NotifyRemove(gid, filesDeleted) / NotifyPath(gid, folder): the given notices, else
//    NotifyRemoveGame / NotifyGamePath (game_notifications.h).
//  - folders: the timing of DeleteGameFolders (poll 1,000 ms, five at once); engineSettleMs: the
//    wait between stopping a game's engine folder and moving it (1,000 ms).
//
// Thread-safety: a copy is read from any thread; the objects it names keep their own rules.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestrix/servers/cmdserver/delete_game_folders.h"
#include "platform/drive_map.h"

class LocalGameDb;
namespace kcore {
class P2pManager;
}

namespace kestrix {

// The café's game-menu system as the folder commands tell it about games.
class GameNotices {
 public:
  virtual ~GameNotices() = default;
  virtual int NotifyRemove(uint32_t gid, bool filesDeleted) = 0;
  virtual int NotifyPath(uint32_t gid, const std::u16string& folder) = 0;
};

struct GameFolderServices {
  LocalGameDb* db = nullptr;
  kcore::P2pManager* manager = nullptr;
  std::shared_ptr<GameNotices> notices;
  std::function<platform::DriveMap()> drives;
  FolderDeletionTiming folders;
  uint32_t engineSettleMs = 1000;

  LocalGameDb& Db() const;
  kcore::P2pManager& Manager() const;
  platform::DriveMap Drives() const;
  int NotifyRemove(uint32_t gid, bool filesDeleted) const;
  int NotifyPath(uint32_t gid, const std::u16string& folder) const;
};

}  // namespace kestrix
