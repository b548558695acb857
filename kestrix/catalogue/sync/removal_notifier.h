// IRemovalNotifier: tells the café's game services (diskless server or game-menu server) that a
// game left the local catalogue.
//
// Contract: NotifyRemoveGame(gid, flag) returns the service's answer; 0 when the game-menu
// server does not run on this PC (nothing is sent), -1 when no game service could be reached
// (logged by the implementation). The catalogue always passes flag 0 and does not look at the
// result: a failed notice never keeps a game in the table.
// Thread-safety: implementations must accept calls from the catalogue sync thread.
#pragma once

#include <cstdint>

namespace kestrix {

class IRemovalNotifier {
 public:
  virtual ~IRemovalNotifier() = default;
  virtual int NotifyRemoveGame(uint32_t gid, uint8_t flag) = 0;
};

}  // namespace kestrix
