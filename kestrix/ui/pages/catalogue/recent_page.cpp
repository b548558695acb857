#include "kestrix/ui/pages/catalogue/recent_page.h"

#include "kestrix/ui/shell/um_event.h"
#include "kestrix/ui/shell/um_messages.h"

CNewAddGameDlg::CNewAddGameDlg(GamePageDeps deps, QWidget* parent) : GameListPage(RecentSpec(), std::move(deps), parent) {}

void CNewAddGameDlg::SetAllGames(const GameRows& all) {
  RememberSelection();
  std::lock_guard<std::mutex> lock(lock_);
  GameRows& full = MutableFull();
  full.clear();
  const int64_t now = Deps().now();
  for (const auto& row : all)
    if (now - row->idcdate <= kRecentWindowSeconds) full.push_back(std::make_shared<GameListRow>(*row));
  ApplyFilter();
  PostUmTo(this, UM_LIST_REDRAW);
}
