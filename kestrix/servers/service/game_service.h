// GameService: what kestrix tells the café's game-menu system when a game arrives on a game disk,
// moves or goes. One implementation per kind of game-menu system; the program holds one chosen
// service for its whole life.
//
// Contract of the operations (in this order, the order every kind keeps):
//  - the destructor releases what the service owns (connections included);
//  - ResetConnections drops every pooled connection and accepts new sends again after a Stop;
//  - Stop ends all network activity of the service for the rest of the process;
//  - NotifyInsert announces one game that is now on a game disk from its full row; it may change
//    the row in memory (its first-download time). Above 0: the server accepted it;
//  - NotifyRemove announces that a game was removed (filesDeleted: its folder went as well);
//  - UpdatePath announces a game's new folder (the stored form, ending with a backslash).
//
// Thread-safety: every kind may be called from several threads at once, Stop included.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kestrix/catalogue/records/game_records.h"

namespace kestrix {

class GameService {
 public:
  virtual ~GameService() = default;
  virtual void ResetConnections() = 0;
  virtual void Stop() = 0;
  virtual int NotifyInsert(std::shared_ptr<dbformat>& row) = 0;
  virtual int NotifyRemove(uint32_t gid, bool filesDeleted) = 0;
  virtual int UpdatePath(uint32_t gid, std::u16string folder) = 0;
};

}  // namespace kestrix
