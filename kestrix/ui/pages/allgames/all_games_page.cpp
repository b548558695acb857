/*
 * Shows the rows its loader thread supplies and passes them on to two other pages. The thread
 * holds no page state: it posts a message, and the page then takes the newer rows, filters them,
 * gives the old ones back to be freed and acknowledges. Other messages wake the loader, start a
 * search or stop the thread. Typing in the list walks the shown rows for an id or a name, and an
 * event filter on the page and its children handles Escape.
 */
#include "kestrix/ui/pages/allgames/all_games_page.h"

#include <string>

#include <QKeyEvent>
#include <QLabel>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/log.h"
#include "kestrix/ui/kit/list_model.h"
#include "kestrix/ui/kit/search_edit.h"
#include "kestrix/ui/kit/type_ahead_text.h"
#include "kestrix/ui/pages/frame/game_list_view.h"
#include "kestrix/ui/shell/main_frame.h"
#include "kestrix/ui/shell/um_event.h"
#include "kestrix/ui/shell/um_messages.h"

namespace {

std::u16string LowerAz(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

}  // namespace

CAllGameDlg::CAllGameDlg(AllGamesDeps deps, QWidget* parent)
    : GameListPage(AllGamesSpec(), std::move(deps.page), parent),
      db_(deps.db ? deps.db : &LocalGameDb::Instance()),
      timings_(deps.timings) {
  List()->SetTypeAhead([this](const QString& typed) { TypeAhead(typed); });
  installEventFilter(this);
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);

  // The lambda copies the shared loader, the database pointer and the timings but not this,
  // because an abandoned thread may outlive the page.
  thread_ = platform::Thread(
      [shared = loader_, db = db_, timings = timings_] {
        RunAllGamesLoader(shared, db, timings, [] { PostUm(AppShell::PageSlot(0), UM_LIST_DATA_READY); });
      },
      "allgames-load");
}

CAllGameDlg::~CAllGameDlg() {
  // A load under way gets a failed query and hands nothing over.
  db_->Close();
  if (thread_.joinable()) Stop(timings_.destroyWaitMs);
}

void CAllGameDlg::Stop(uint32_t waitMs) {
  // Set even when no thread runs, and before the wait, so the loader can leave its own wait and
  // end within waitMs.
  loader_->quit.set();
  if (!thread_.joinable()) return;
  if (!thread_.joinFor(waitMs)) {
    kxlog()->warn("all games loader did not end within {} ms; left to finish alone", waitMs);
    thread_.abandon();
  }
}

bool CAllGameDlg::HandleUm(const UmEvent& m) {
  switch (m.msg) {
    case UM_LIST_DATA_READY: TakeRows(); return true;
    case UM_ALL_GAMES_RELOAD: loader_->refresh.set(); return true;
    case UM_GAME_STATUS_CHANGED: PostUmTo(this, UM_ALL_GAMES_RELOAD); return true;
    case UM_SEARCH:
    case UM_SEARCH2: Search(); return true;
    case UM_APP_EXIT: Stop(timings_.stopWaitMs); return true;
    default: return false;
  }
}

void CAllGameDlg::TakeRows() {
  ++dataReady_;
  if (loader_->Generation() <= taken_) {
    // Announced again, or a failed load: the rows shown are still the newest.
    loader_->ack.set();
    return;
  }
  // Has to come before the swap, while the list still stands for the old rows.
  RememberSelection();
  GameRows rows;
  loader_->TakeNewer(taken_, rows);
  MutableFull().swap(rows);
  ApplyFilter();
  loader_->Retire(std::move(rows));  // the previous rows: freed by the loader, not here
  loader_->ack.set();
  ++handOvers_;
  // Only a change of the count is logged: the table reloads every two seconds.
  if (Full().size() != loggedCount_) {
    // loggedCount_ starts at SIZE_MAX, so the first load is logged even when it holds 0 games.
    loggedCount_ = Full().size();
    kxlog()->info("all games page: {} games", loggedCount_);
  }
  PostUmTo(this, UM_LIST_REDRAW);
  FeedOtherPages();
}

void CAllGameDlg::FeedOtherPages() {
  MainFrame* frame = MainFrame::Find();
  for (int page : {1, 2}) {
    QObject* target = frame ? frame->PageAt(page) : AppShell::Instance().Get(AppShell::PageSlot(page));
    // A missing page, or one that is no receiver, gives null from the cast and is passed over.
    if (auto* receiver = dynamic_cast<IAllGamesReceiver*>(target)) receiver->SetAllGames(Full());
  }
}

void CAllGameDlg::SetCountColour(bool red) {
  QPalette p = CountLabel()->palette();
  p.setColor(QPalette::WindowText, red ? QColor(255, 0, 0) : QColor(0, 0, 0));
  CountLabel()->setPalette(p);
}

void CAllGameDlg::OnSearchStarted() {
  searching_ = true;
  SetCountColour(true);
}

void CAllGameDlg::OnRedrawn() {
  searching_ = false;
  SetCountColour(false);
}

// With 5 rows and start 3 the walk goes 3, 4, 0, 1, 2. The text "12" is an id and finds 3124 too,
// while "012" is looked for in the names.
int CAllGameDlg::FindItem(const QString& typed, int start) const {
  const std::u16string text = LowerAz(typed.toStdU16String());
  const bool id = IsTypedIdText(text);
  const int n = static_cast<int>(Shown().size());
  if (n == 0) return -1;
  if (start < 0 || start >= n) start = 0;
  for (int k = 0; k < n; ++k) {
    const int i = (start + k) % n;
    const GameListRow& row = *Shown()[i];
    if (id ? row.gidText.find(text) != std::u16string::npos : LowerAz(row.gname).find(text) != std::u16string::npos)
      return i;
  }
  return -1;
}

void CAllGameDlg::TypeAhead(const QString& typed) {
  const QModelIndex current = List()->currentIndex();
  // The current row is tried first, so further letters keep it as long as it still matches.
  const int found = FindItem(typed, current.isValid() ? current.row() : 0);
  if (found >= 0) List()->GoToRow(found);
}

bool CAllGameDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    if (isVisible() && !SearchBox()->text().isEmpty()) SearchBox()->clear();
    return true;
  }
  return GameListPage::eventFilter(watched, event);
}
