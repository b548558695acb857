// How a finished download is announced to the café's game-menu or diskless server. The game
// services live above the download manager; whichever service the program chose installs an
// announcer here, and the task's completion announces through it.
//
// Contract:
//  - SetGameAnnouncer installs the process-wide announcer (null removes it).
//  - NotifyInsertGames(gids): the installed announcer's count of announced games; -1 with the
//    error line "can't get game service,notify insert game fail" when none is installed. An
//    exception of the announcer passes to the caller.
//
// Thread-safety: both functions are safe from any thread; a caller keeps its own reference, so
// replacing the announcer never ends one while it announces.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

namespace kcore {

class GameAnnouncer {
 public:
  virtual ~GameAnnouncer() = default;
  virtual int NotifyInsertGames(const std::set<uint32_t>& gids) = 0;
};

void SetGameAnnouncer(std::shared_ptr<GameAnnouncer> announcer);
int NotifyInsertGames(const std::set<uint32_t>& gids);

}  // namespace kcore
