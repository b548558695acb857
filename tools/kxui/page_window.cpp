/*
 * Shows the game-list pages over a catalogue database, either live or as one PNG. Both entry
 * points take the same path: Parse turns the arguments into PageArgs, OpenCatalogue points the
 * LocalGameDb singleton at the data folder and opens it, and only then is PageWindow built, since
 * its pages draw on that database. ShowPage hands control to the event loop, while ShotPage pumps
 * events itself until the all-games page has taken a hand-over, then grabs the window. Exit codes
 * are 2 for wrong arguments and 1 for a failed step.
 */
#include "tools/kxui/page_window.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <QApplication>
#include <QPixmap>
#include <QTabWidget>
#include <QThread>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/c_number.h"
#include "kestrix/ui/pages/allgames/all_games_page.h"
#include "kestrix/ui/pages/catalogue/recent_page.h"
#include "kestrix/ui/pages/catalogue/undownloaded_page.h"
#include "kestrix/ui/shell/app_shell.h"
#include "kestrix/ui/shell/main_frame.h"
#include "tools/kxui/shots.h"

namespace {

// page is a tab index, so it has to follow the order of the AddPage calls in PageWindow. An empty
// now leaves the pages on their default clock.
struct PageArgs {
  int page = 0;
  std::string dataDir;
  std::optional<int64_t> now;
  std::string out;
};

// Gives nullopt for anything it can't use; a repeated option keeps its last value. For example,
// "page recent --now 1700000000" gives page 1 with that clock. "--out" is refused unless wantOut
// is set.
std::optional<PageArgs> Parse(const std::string& dataDir, const std::vector<std::string>& args, bool wantOut) {
  if (args.size() < 2 || args[0] != "page") return std::nullopt;
  PageArgs p;
  p.dataDir = dataDir;
  if (args[1] == "all")
    p.page = 0;
  else if (args[1] == "recent")
    p.page = 1;
  else if (args[1] == "undownloaded")
    p.page = 2;
  else
    return std::nullopt;
  // Options come as name and value, hence the step of two. "page all --now" has three arguments,
  // so at i = 2 the value is missing and the parse fails.
  for (size_t i = 2; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return std::nullopt;
    if (args[i] == "--datadir")
      p.dataDir = args[i + 1];
    else if (args[i] == "--now")
      p.now = kestrix::parseCInt64(args[i + 1]);
    else if (args[i] == "--out" && wantOut)
      p.out = args[i + 1];
    else
      return std::nullopt;
  }
  if (wantOut && p.out.empty()) return std::nullopt;
  return p;
}

int Usage() {
  std::fprintf(stderr, "usage: kxui show page all|recent|undownloaded [--datadir D] [--now SECONDS]\n"
                       "       kxui shot page all|recent|undownloaded [--datadir D] [--now SECONDS] --out F.png\n");
  return 2;
}

// The main frame with the three game-list pages (and the two others as empty tabs).
class PageWindow : public MainFrame {
 public:
  explicit PageWindow(const PageArgs& p) : registration_(AppShell::kMainWindow, this) {
    AllGamesDeps deps;
    // The number is copied into the lambda, which therefore doesn't depend on p. This clock stands
    // still: each call returns the same second.
    if (p.now) deps.page.now = [now = *p.now] { return now; };
    all_ = new CAllGameDlg(deps);
    AddPage(all_, QStringLiteral("全部资源"));
    AddPage(new CNewAddGameDlg(deps.page), QStringLiteral("近期新增"));
    AddPage(new CUnDownGameDlg(deps.page), QStringLiteral("未下载"));
    AddPage(new QWidget, QStringLiteral("已下载"));
    AddPage(new QWidget, QStringLiteral("正在下载"));
    Tabs()->setCurrentIndex(p.page);
    setWindowTitle(QStringLiteral("kestrix"));
    resize(900, 560);
  }
  CAllGameDlg* All() const { return all_; }

 private:
  CAllGameDlg* all_ = nullptr;
  // Being a member, it is destroyed before the MainFrame base, so the registration ends while the
  // frame still exists.
  ShellRegistration registration_;
};

// An empty dataDir leaves KX_DATA_DIR as it was. Otherwise the folder goes both into the
// environment and into the settings, and Configure has to come before Open for the settings to
// count.
bool OpenCatalogue(const PageArgs& p) {
  if (!p.dataDir.empty()) setenv("KX_DATA_DIR", p.dataDir.c_str(), 1);
  LocalGameDbSettings settings;
  settings.dataDir = p.dataDir;
  LocalGameDb::Configure(settings);
  if (LocalGameDb::Instance().Open() != 0) {
    std::fprintf(stderr, "kxui: cannot open %s\n", LocalGameDb::Instance().DatabasePath().c_str());
    return false;
  }
  return true;
}

}  // namespace

int ShowPage(const std::string& dataDir, const std::vector<std::string>& args) {
  const std::optional<PageArgs> p = Parse(dataDir, args, false);
  if (!p) return Usage();
  if (!OpenCatalogue(*p)) return 1;
  PageWindow window(*p);
  window.show();
  QApplication::setQuitOnLastWindowClosed(true);
  return QApplication::exec();
}

int ShotPage(const std::string& dataDir, const std::vector<std::string>& args) {
  const std::optional<PageArgs> p = Parse(dataDir, args, true);
  if (!p) return Usage();
  if (!ChineseFontInstalled()) return 1;
  if (!OpenCatalogue(*p)) return 1;
  PageWindow window(*p);
  window.show();
  // The first load, its hand-over to pages 1 and 2 and their redraws.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // No event loop runs here, so the hand-over arrives only through processEvents; the short sleep
  // keeps the wait from spinning.
  while (window.All()->HandOversTaken() == 0 && std::chrono::steady_clock::now() < end) {
    QApplication::processEvents();
    QThread::msleep(5);
  }
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  // The loop also ends on timeout, so the counter decides, not the clock. A hand-over taken during
  // the last three passes still counts.
  if (window.All()->HandOversTaken() == 0) {
    std::fprintf(stderr, "kxui: the catalogue was not loaded within 30 s\n");
    return 1;
  }
  const QPixmap pixmap = window.grab();
  if (pixmap.isNull() || !pixmap.save(QString::fromStdString(p->out), "PNG")) {
    std::fprintf(stderr, "kxui: cannot write %s\n", p->out.c_str());
    return 1;
  }
  // The cast holds because Parse lets through only pages 0 to 2; tabs 3 and 4 are plain QWidgets.
  std::printf("%s: %dx%d, %zu games shown\n", p->out.c_str(), pixmap.width(), pixmap.height(),
              static_cast<const GameListPage*>(window.PageAt(p->page))->Shown().size());
  return 0;
}
