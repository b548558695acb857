// CAllGameDlg: page 0 "全部资源", every game of the local catalogue. Its loader thread
// (all_games_loader.h) reloads the table about every two seconds and at once when asked, and
// the page hands each load on to the recently-added and not-downloaded pages.
//
// Contract (beyond the game-list frame's, game_list_page.h):
//  - The loader starts at the end of construction and shares only an AllGamesLoader with the
//    page; it reaches the page by posting UM_LIST_DATA_READY to page slot 0 through AppShell.
//  - TakeRows() (UM_LIST_DATA_READY): when the hand-over holds a newer load: remember the
//    selection, take the rows as the full list, filter, acknowledge, post a redraw and hand the
//    full list to pages 1 and 2 (SetAllGames; from the main window's page list, or from their
//    shell slots when there is no main window). A message for a load already taken (or for a
//    failed load) only acknowledges, so the pages keep their rows.
//  - UM_ALL_GAMES_RELOAD wakes the loader; UM_GAME_STATUS_CHANGED posts UM_ALL_GAMES_RELOAD to
//    the page; UM_SEARCH and 1030 search; UM_APP_EXIT stops the loader (Stop).
//  - A load that changes the number of games logs "all games page: <n> games".
//  - While a search runs (from its start to the next redraw) the count label is red.
//  - Typing into the list: FindItem(typed, start) lowers A-Z of the text; a text of one digit,
//    or of two or more digits not starting with 0 (white space around allowed), is an id and
//    matches rows whose id text contains it; any other text matches rows whose name, A-Z
//    lowered, contains it. The walk starts at `start` (0 when beyond the list) and wraps; the
//    first match is selected and focused, no match changes nothing. The list starts at its
//    current row.
//  - Escape pressed anywhere in the page is consumed; when the page is visible and the box
//    holds text, the box is emptied (which shows every row).
//  - Stop(ms): sets quit and waits for the loader at most ms, then abandons it; the rows stay.
//  - Destruction closes the database (LocalGameDb::Close) and, when the loader still runs,
//    stops it with the destroy wait.
//
// Thread-safety: UI thread only; the loader touches nothing of the page but the shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kestrix/ui/pages/allgames/all_games_loader.h"
#include "kestrix/ui/pages/frame/game_list_page.h"
#include "platform/thread.h"

class LocalGameDb;

struct AllGamesDeps {
  GamePageDeps page;
  LocalGameDb* db = nullptr;  // null: LocalGameDb::Instance()
  AllGamesTimings timings;
};

class CAllGameDlg : public GameListPage {
 public:
  explicit CAllGameDlg(AllGamesDeps deps = {}, QWidget* parent = nullptr);
  ~CAllGameDlg() override;

  void TakeRows();
  int FindItem(const QString& typed, int start) const;
  void Stop(uint32_t waitMs);

  bool Searching() const { return searching_; }
  const std::shared_ptr<AllGamesLoader>& Loader() const { return loader_; }
  bool LoaderRunning() const { return thread_.joinable(); }
  uint64_t DataReadyMessages() const { return dataReady_; }
  uint64_t HandOversTaken() const { return handOvers_; }

 protected:
  bool HandleUm(const UmEvent& m) override;
  void OnSearchStarted() override;
  void OnRedrawn() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetCountColour(bool red);
  void FeedOtherPages();
  void TypeAhead(const QString& typed);

  LocalGameDb* db_;
  AllGamesTimings timings_;
  std::shared_ptr<AllGamesLoader> loader_ = std::make_shared<AllGamesLoader>();
  platform::Thread thread_;
  uint64_t taken_ = 0;
  uint64_t dataReady_ = 0;
  uint64_t handOvers_ = 0;
  size_t loggedCount_ = SIZE_MAX;
  bool searching_ = false;
};
