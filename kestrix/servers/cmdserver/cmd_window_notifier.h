// How the command server tells the main window what it changed, without knowing the window:
// the program hands it an implementation that posts Qt queued events (never waiting for the
// UI thread); tests hand it a recorder.
//
// Contract:
//  - PostGameStatusChanged(gid, status): UM_GAME_STATUS_CHANGED to the main window.
//  - PostAllGamesReload(): UM_ALL_GAMES_RELOAD to the all-games page, when the window has one.
//  - SetDownloadedPageReload(): sets the downloaded page's reload event, when that page exists.
// Each call only queues the news and returns at once.
//
// Thread-safety: called from the server thread and from folder-deletion threads at once;
// implementations must be safe from any thread.
#pragma once

#include <cstdint>

namespace kestrix {

class CmdWindowNotifier {
 public:
  virtual ~CmdWindowNotifier() = default;
  virtual void PostGameStatusChanged(uint32_t gid, uint32_t status) = 0;
  virtual void PostAllGamesReload() = 0;
  virtual void SetDownloadedPageReload() = 0;
};

}  // namespace kestrix
