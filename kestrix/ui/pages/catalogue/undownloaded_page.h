// CUnDownGameDlg: page 2 "未下载", every game whose status text is not 已下载 (not downloaded,
// but also waiting, downloading, paused, pending update, being deleted, unknown). It reads no
// database: the all-games page hands it its full list at every load.
//
// Contract:
//  - SetAllGames(all): remembers the selection, then, under the page's lock, replaces the full
//    list with copies of the rows whose status text differs from 已下载, filters and posts a
//    redraw.
//  - Everything else is the game-list frame's (game_list_page.h): search on every change of
//    box 1041; the download command takes every selected row whatever its status (the menu
//    still needs a row reading 未下载) and stops when there is none.
//
// Thread-safety: UI thread only (the lock keeps the rule of the page's full list).
#pragma once

#include <mutex>

#include "kestrix/ui/pages/frame/game_list_page.h"

class CUnDownGameDlg : public GameListPage, public IAllGamesReceiver {
 public:
  explicit CUnDownGameDlg(GamePageDeps deps = {}, QWidget* parent = nullptr);
  void SetAllGames(const GameRows& all) override;

 private:
  std::mutex lock_;
};
