// CNewAddGameDlg: page 1 "近期新增", the games added as resources within the last 90 days,
// newest first. It reads no database: the all-games page hands it its full list at every load.
//
// Contract:
//  - SetAllGames(all): remembers the selection, then, under the page's lock, replaces the full
//    list with copies of the rows whose add time lies at most 7,776,000 s before now (the
//    difference in signed 64-bit seconds, so a date in the future counts; now from the page's
//    clock), filters and posts a redraw. A change of the count is logged ("recently added
//    page: N games"), as the all-games page logs its own.
//  - Everything else is the game-list frame's (game_list_page.h): search on every change of
//    box 1040, status changes and the exit notice change nothing; the download command queues
//    only rows reading 未下载 and stops when there is none.
//
// Thread-safety: UI thread only (the lock keeps the rule of the page's full list).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "kestrix/ui/pages/frame/game_list_page.h"

inline constexpr int64_t kRecentWindowSeconds = 7776000;  // 90 days

class CNewAddGameDlg : public GameListPage, public IAllGamesReceiver {
 public:
  explicit CNewAddGameDlg(GamePageDeps deps = {}, QWidget* parent = nullptr);
  void SetAllGames(const GameRows& all) override;

 private:
  std::mutex lock_;
  size_t loggedCount_ = SIZE_MAX;  // UI thread only
};
