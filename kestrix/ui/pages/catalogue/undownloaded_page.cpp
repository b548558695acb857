/*
 * Rebuilds the undownloaded page from the list it is handed, remembering the selection before the
 * old rows go.
 */
#include "kestrix/ui/pages/catalogue/undownloaded_page.h"

#include "kestrix/catalogue/records/game_status.h"
#include "kestrix/ui/shell/um_event.h"
#include "kestrix/ui/shell/um_messages.h"

CUnDownGameDlg::CUnDownGameDlg(GamePageDeps deps, QWidget* parent)
    : GameListPage(UndownloadedSpec(), std::move(deps), parent) {}

void CUnDownGameDlg::SetAllGames(const GameRows& all) {
  RememberSelection();
  std::lock_guard<std::mutex> lock(lock_);
  GameRows& full = MutableFull();
  full.clear();
  // Text is compared rather than a number, so a game without a folder that reads 未下载 stays listed.
  const std::u16string& downloaded = GameStatusText()[static_cast<size_t>(GameStatus::Downloaded)];
  for (const auto& row : all)
    if (row->statusText != downloaded) full.push_back(std::make_shared<GameListRow>(*row));
  ApplyFilter();
  PostUmTo(this, UM_LIST_REDRAW);
}
