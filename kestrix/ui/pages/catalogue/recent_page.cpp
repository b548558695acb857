/*
 * Rebuilds the recent page from the list it is handed, in one pass on the caller's thread.
 */
#include "kestrix/ui/pages/catalogue/recent_page.h"

#include "kestrix/common/log.h"
#include "kestrix/ui/shell/um_event.h"
#include "kestrix/ui/shell/um_messages.h"

CNewAddGameDlg::CNewAddGameDlg(GamePageDeps deps, QWidget* parent) : GameListPage(RecentSpec(), std::move(deps), parent) {}

void CNewAddGameDlg::SetAllGames(const GameRows& all) {
  // Must come before the rows that the selection refers to are cleared.
  RememberSelection();
  std::lock_guard<std::mutex> lock(lock_);
  GameRows& full = MutableFull();
  full.clear();
  const int64_t now = Deps().now();
  for (const auto& row : all)
    if (now - row->idcdate <= kRecentWindowSeconds) full.push_back(std::make_shared<GameListRow>(*row));
  ApplyFilter();
  // Only a change is logged: the all-games page hands its list over at every reload.
  if (full.size() != loggedCount_) {
    // The count starts at SIZE_MAX, so the first hand-over is logged even with 0 games.
    loggedCount_ = full.size();
    kxlog()->info("recently added page: {} games", loggedCount_);
  }
  PostUmTo(this, UM_LIST_REDRAW);
}
