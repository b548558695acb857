/*
 * Drives the main window through start, message relay, user commands and exit, with recorders
 * behind its services. A window test builds RecordedServices over the fixture's journal, makes the
 * window from them and calls Init, then acts and compares the journal or the messages the pages
 * kept. The tests never call exec(), so posted messages are handled only while a test pumps
 * events. The services are declared ahead of the window so that they outlive it.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "kestrix/catalogue/lifetime/process_objects.h"
#include "kestrix/catalogue/sync/catalog_requests.h"
#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/common/tests/eventually.h"
#include "kestrix/ui/shell/um_messages.h"
#include "kestrix/ui/window/about_dialog.h"
#include "kestrix/ui/window/main_window.h"
#include "kestrix/ui/window/termination_signals.h"
#include "kestrix/ui/window/tests/window_recorders.h"
#include "kestrix/ui/window/window_notifier.h"
#include "platform/ini.h"
#include "platform/thread.h"
#include "testing/fake-catalogue/fake_catalogue.h"

// The status writers' entry point (game_status_sink.h), declared here because that header names
// the status message as um_messages.h does.
void PostGameStatusChanged(uint32_t gid, uint32_t status);

namespace {

using Lines = std::vector<std::string>;

// Lets queued events run until pred holds (or five seconds pass).
template <class Pred>
bool pumpUntil(Pred pred) {
  return eventually([&] {
    // Posted messages are delivered on this thread, so waiting without pumping would never see
    // them arrive.
    QCoreApplication::processEvents();
    return pred();
  });
}

// The cast is unchecked: use it only where the pages are PlaceholderPage or derive from it, as
// SeqPage does.
std::vector<uint32_t> messagesOf(const QWidget* page) {
  std::vector<uint32_t> out;
  for (const auto& m : static_cast<const PlaceholderPage*>(page)->Received()) out.push_back(m.msg);
  return out;
}

class main_window : public ::testing::Test {
 protected:
  // The prompter is shared by the whole process, so the previous one is kept and TearDown puts it
  // back while the journal still exists.
  void SetUp() override { previousPrompter_ = SetPrompter(std::make_unique<RecordingPrompter>(journal)); }
  void TearDown() override { SetPrompter(std::move(previousPrompter_)); }

  Journal journal;
  std::unique_ptr<IPrompter> previousPrompter_;
};

TEST_F(main_window, StartsInOrderAndEndsInTheExitOrder) {
  // Two full lives of a window, differing only in whether the database client is reported as used.
  for (bool dbClientUsed : {true, false}) {
    SCOPED_TRACE(dbClientUsed);
    journal.clear();
    // Puts log lines into the same journal as "log: ..." entries, so their place among the service
    // calls is checked too.
    JournalLog log(journal);
    RecordedServices rec(journal);
    rec.dbClientUsed = dbClientUsed;
    // Clears the event left by an earlier window, so the later comparison proves that this one
    // published its own.
    kestrix::SetAppExitEvent(nullptr);
    auto window = std::make_unique<CravendockDlg>(rec.services);
    // Pages come from Init, not from the constructor.
    EXPECT_EQ(window->PageAt(0), nullptr);
    ASSERT_TRUE(window->Init());
    EXPECT_EQ(journal.lines(),
              (Lines{"doors open", "log: =========================start=========================", "page0 built",
                     "page1 built", "page2 built", "page3 built", "page4 built", "catalogue start", "server start",
                     "extern start", "autoupdate", "version first"}));
    EXPECT_EQ(kestrix::AppExitEvent(), window->AppExit());
    journal.clear();

    window->Exit();
    // The journal is compared as a whole below, so a second run of the sequence would show up as
    // extra lines.
    window->Exit();  // once only
    // Hidden at once, released only with the window (Exit may run inside the icon's own signal).
    if (window->Tray()) EXPECT_FALSE(window->Tray()->isVisible());
    EXPECT_FALSE(window->isVisible());
    window.reset();
    // The server is stopped both before and after the catalogue, hence the two equal lines.
    Lines expected{"server stop", "db client shutdown", "catalogue stop, exit set", "server stop", "end loop",
                   "log: Close app from menu", "diskless stop"};
    // This second shutdown, after the diskless servers, is expected only when the client was used;
    // the earlier one comes in both rounds.
    if (dbClientUsed) expected.push_back("db client shutdown");
    for (const char* l : {"game service stop", "local db close", "page0 destroyed", "page1 destroyed", "page2 destroyed",
                          "page3 destroyed", "page4 destroyed", "extern stop", "extern destroyed", "server destroyed",
                          "doors close"})
      expected.push_back(l);
    // UM_APP_EXIT was posted, but no page lived to handle it.
    EXPECT_EQ(journal.lines(), expected);
  }
}

TEST_F(main_window, WithoutAnExitEventNothingStarts) {
  RecordedServices rec(journal);
  // A null event makes Init fail after the doors are opened but before any page, timer or worker
  // exists.
  rec.services.makeAppExitEvent = [] { return std::shared_ptr<platform::Event>(); };
  CravendockDlg window(rec.services);
  EXPECT_FALSE(window.Init());
  EXPECT_EQ(window.Tabs()->count(), 0);
  EXPECT_EQ(window.PageAt(0), nullptr);
  EXPECT_EQ(window.Timer(1), nullptr);
  EXPECT_EQ(journal.lines(), (Lines{"doors open"}));
}

TEST_F(main_window, RelaysStatusChangesFromManyThreadsToEveryPageInOrder) {
  // Status changes come from the database's writers on four threads; each reaches pages 0 to 4,
  // one after another, exactly once, and each thread's changes keep their order.
  std::vector<std::pair<int, uint64_t>> seen;  // (page, gid) in the order handled
  // Notes page and gid in one list shared by the five pages, which shows the order across pages
  // that each page's own Received() cannot. The base still records the message.
  struct SeqPage : PlaceholderPage {
    SeqPage(int i, std::vector<std::pair<int, uint64_t>>& s) : PlaceholderPage(i), seen(s) {}
    bool event(QEvent* e) override {
      if (const UmEvent* um = UmEvent::From(e); um && um->msg == UM_GAME_STATUS_CHANGED)
        seen.emplace_back(Index(), um->wParam);
      return PlaceholderPage::event(e);
    }
    std::vector<std::pair<int, uint64_t>>& seen;
  };
  RecordedServices rec(journal, false);
  for (auto& page : rec.services.pages) page = [&seen](int i) { return new SeqPage(i, seen); };
  CravendockDlg window(rec.services);
  ASSERT_TRUE(window.Init());

  constexpr int kThreads = 4, kPosts = 250;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([t] {
      // The gid carries its origin: thread 2, post 7 gives 20007 with status 7, so thread and
      // sequence can be read back from the gid alone.
      for (int i = 0; i < kPosts; ++i) PostGameStatusChanged(uint32_t(t * 10000 + i), uint32_t(i % 8));
    });
  for (auto& t : posters) t.join();
  // 5 pages times 4 threads times 250 posts makes 5000 entries.
  ASSERT_TRUE(pumpUntil([&] { return seen.size() >= size_t(5 * kThreads * kPosts); }));
  // One more pump lets a surplus delivery arrive, so that the exact count after it can catch a
  // duplicate.
  QCoreApplication::processEvents();
  ASSERT_EQ(seen.size(), size_t(5 * kThreads * kPosts));
  std::map<uint64_t, int> count;
  std::vector<int> lastOfThread(kThreads, -1);
  // Each status change fills a block of five entries, pages 0 to 4 with the same gid; entries 5 to
  // 9, for example, belong to the second change relayed.
  for (size_t k = 0; k < seen.size(); k += 5) {
    for (int p = 0; p < 5; ++p) {
      ASSERT_EQ(seen[k + p].first, p) << k;
      ASSERT_EQ(seen[k + p].second, seen[k].second) << k;
    }
    const uint64_t gid = seen[k].second;
    ++count[gid];
    const int thread = int(gid / 10000), index = int(gid % 10000);
    // Threads may interleave freely, but within one thread the index must rise. The start value of
    // -1 lets index 0 pass.
    EXPECT_GT(index, lastOfThread[thread]) << gid;
    lastOfThread[thread] = index;
  }
  EXPECT_EQ(count.size(), size_t(kThreads * kPosts));
  for (const auto& [gid, n] : count) EXPECT_EQ(n, 1) << gid;
  // The status is carried unchanged.
  const auto& first = static_cast<PlaceholderPage*>(window.PageAt(3))->Received().front();
  // Works the status out from the gid as the poster did: 20007 gives 7, and 7 % 8 is 7.
  EXPECT_EQ(first.lParam, int64_t(first.wParam % 10000 % 8));
}

TEST_F(main_window, CommandServerNewsAndAddRequestsReachThePages) {
  int reloads = 0;
  RecordedServices rec(journal, false);
  CravendockDlg window(rec.services);
  ASSERT_TRUE(window.Init());
  // The callback stands in for the downloaded page's reload; the plain counter is read only after
  // the posting thread has been joined.
  WindowNotifier notifier([&] { ++reloads; });
  std::thread server([&] {
    notifier.PostGameStatusChanged(8006, 5);
    notifier.PostAllGamesReload();
    notifier.SetDownloadedPageReload();
  });
  server.join();
  // Page 4 is last in the relay order, so once it has the status change the other pages have it
  // too.
  ASSERT_TRUE(pumpUntil([&] { return messagesOf(window.PageAt(4)).size() == 1; }));
  // Page 0 handles the reload first although the status was posted earlier, because the status
  // change reaches the pages by way of the window.
  EXPECT_EQ(messagesOf(window.PageAt(0)), (std::vector<uint32_t>{UM_ALL_GAMES_RELOAD, UM_GAME_STATUS_CHANGED}));
  for (int i = 1; i < 5; ++i) EXPECT_EQ(messagesOf(window.PageAt(i)), (std::vector<uint32_t>{UM_GAME_STATUS_CHANGED}));
  EXPECT_EQ(reloads, 1);

  // The add request is handed to every page before the call returns.
  int record = 0;
  // The pointer travels as lParam and is good only during the call, which is why delivery has to
  // be immediate; no events are pumped before the checks.
  window.AddTaskRequest(8049, &record);
  for (int i = 0; i < 5; ++i) {
    const auto& last = static_cast<PlaceholderPage*>(window.PageAt(i))->Received().back();
    EXPECT_EQ(last.msg, UM_ADD_TASK_REQUEST);
    EXPECT_EQ(last.wParam, 8049u);
    EXPECT_EQ(last.lParam, reinterpret_cast<int64_t>(&record));
  }
}

TEST_F(main_window, ATabChangeActivatesOnlyTheShownPage) {
  RecordedServices rec(journal, false);
  CravendockDlg window(rec.services);
  ASSERT_TRUE(window.Init());
  QCoreApplication::processEvents();
  EXPECT_EQ(window.Tabs()->currentIndex(), 0);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(messagesOf(window.PageAt(i)).empty()) << "start-up posts none, page " << i;
  // Neither tab is the current one at its turn, so both calls are real changes: 0 to 3, then 3 to
  // 1.
  for (int tab : {3, 1}) {
    window.Tabs()->setCurrentIndex(tab);
    QCoreApplication::processEvents();
  }
  for (int i = 0; i < 5; ++i) {
    // Page 0 expects nothing, so leaving a tab sends no message either.
    const std::vector<uint32_t> expected = i == 3 || i == 1 ? std::vector<uint32_t>{UM_PAGE_ACTIVATED} : std::vector<uint32_t>{};
    EXPECT_EQ(messagesOf(window.PageAt(i)), expected) << i;
  }
  EXPECT_TRUE(window.PageAt(1)->isVisible());
  EXPECT_FALSE(window.PageAt(3)->isVisible());
}

TEST_F(main_window, CloseHidesKeysDoNothingAndTheSizeHasAFloor) {
  RecordedServices rec(journal, false);
  CravendockDlg window(rec.services);
  ASSERT_TRUE(window.Init());
  journal.clear();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.size(), QSize(900, 560));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("kestrix"));

  QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
  EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
  // close() returns false because the window refuses the close event; it hides itself instead and
  // the program runs on.
  EXPECT_FALSE(window.close());
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(lastClosed.count(), 0);
  EXPECT_FALSE(window.Exited());

  window.show();
  window.Tabs()->setCurrentIndex(2);
  QCoreApplication::processEvents();
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
    QTest::keyClick(&window, key);
    // The keys go to the page as well, since a key the page ignores travels up to its parents.
    QTest::keyClick(window.PageAt(2), key);
  }
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.Tabs()->currentIndex(), 2);
  // The single activation comes from the tab change above; the keys added none.
  EXPECT_EQ(messagesOf(window.PageAt(2)), (std::vector<uint32_t>{UM_PAGE_ACTIVATED}));
  EXPECT_TRUE(journal.lines().empty()) << "no command ran";

  struct Size {
    int w, h;
    // Width and height are held to the floor separately: 899 by 1000 becomes 900 by 1000.
    int minW, minH;
  } sizes[] = {{100, 100, 900, 560}, {899, 1000, 900, 1000}, {1400, 900, 1400, 900}, {900, 560, 900, 560}};
  for (const Size& s : sizes) {
    window.resize(s.w, s.h);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.size(), QSize(s.minW, s.minH));
    // Page 2 is the current tab, the one whose geometry must follow the window.
    for (int i : {2}) {
      const QRect page = window.PageAt(i)->geometry();
      const QRect tabs = window.Tabs()->geometry();
      // The slack of 20 across and 60 down leaves room for the tab widget's frame and tab bar
      // while still requiring the page to fill the rest.
      EXPECT_GT(page.width(), tabs.width() - 20) << s.w;
      EXPECT_GT(page.height(), tabs.height() - 60) << s.h;
      EXPECT_LE(page.width(), tabs.width());
    }
  }
}

TEST_F(main_window, MenuAndTrayCommands) {
  RecordedServices rec(journal, false);
  CravendockDlg window(rec.services);
  ASSERT_TRUE(window.Init());
  journal.clear();
  // Flattens the menu bar and one level of submenus into a lookup by text.
  std::map<QString, QAction*> actions;
  for (QAction* top : window.menuBar()->actions()) {
    actions[top->text()] = top;
    if (top->menu())
      for (QAction* a : top->menu()->actions()) actions[a->text()] = a;
  }
  // Checked with count() first, because operator[] would insert a null action for a missing text
  // and trigger() would then be called on it.
  ASSERT_TRUE(actions.count(QStringLiteral("菜单")) && actions.count(QStringLiteral("批量添加")) &&
              actions.count(QStringLiteral("系统设置")) && actions.count(QStringLiteral("关于")) &&
              actions.count(QStringLiteral("退出")));
  EXPECT_EQ(actions[QStringLiteral("退出")]->data().toInt(), kCmdExit);
  EXPECT_EQ(actions[QStringLiteral("关于")]->data().toInt(), kCmdAbout);
  actions[QStringLiteral("批量添加")]->trigger();
  actions[QStringLiteral("系统设置")]->trigger();
  actions[QStringLiteral("关于")]->trigger();
  // The settings and about dialogs appear as journal lines because the fixture's prompter records
  // them.
  EXPECT_EQ(journal.lines(), (Lines{"batch add", "dialog 系统配置", "dialog 关于 kestrix"}));

  window.hide();
  // A single click must leave the window hidden; only the double click brings it back.
  window.OnTrayActivated(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(window.isVisible());
  window.OnTrayActivated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(window.isVisible());
  ASSERT_NE(window.Tray(), nullptr);
  EXPECT_EQ(window.Tray()->toolTip(), QCoreApplication::applicationName().left(127));
  auto menu = window.TrayMenu();
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("退出"));
  journal.clear();
  // The tray's 退出 runs once the menu has returned, from the loop, never inside the icon's signal.
  menu->actions()[0]->trigger();
  // The menu is destroyed before the loop runs, so the pending exit must not depend on it.
  menu.reset();
  EXPECT_FALSE(window.Exited());
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.Exited());
  EXPECT_TRUE(journal.has("end loop"));
  // The icon object still exists after the exit; it is only hidden.
  ASSERT_NE(window.Tray(), nullptr);
  EXPECT_FALSE(window.Tray()->isVisible());
}

TEST_F(main_window, WindowMenuExitRunsTheExitSequence) {
  RecordedServices rec(journal, false);
  CravendockDlg window(rec.services);
  ASSERT_TRUE(window.Init());
  journal.clear();
  QAction* exit = nullptr;
  for (QAction* top : window.menuBar()->actions())
    if (top->menu())
      for (QAction* a : top->menu()->actions())
        if (a->text() == QStringLiteral("退出")) exit = a;
  ASSERT_NE(exit, nullptr);
  exit->trigger();
  // No events are pumped between trigger() and this check: unlike the tray's entry, the window's
  // menu runs the exit at once.
  EXPECT_TRUE(window.Exited());
  EXPECT_TRUE(journal.has("end loop"));
  EXPECT_TRUE(journal.has("diskless stop"));
}

TEST_F(main_window, TimersAndTheUpdatingEvent) {
  RecordedServices rec(journal, false);
  // Three different values, each 111 times the timer's id, show that no two intervals are swapped:
  // timer 2 must have 222.
  rec.services.timing = {111, 222, 333};
  CravendockDlg window(rec.services);
  EXPECT_EQ(window.Timer(1), nullptr);
  ASSERT_TRUE(window.Init());
  for (int id = 1; id <= 3; ++id) {
    ASSERT_NE(window.Timer(id), nullptr);
    EXPECT_TRUE(window.Timer(id)->isActive()) << id;
    EXPECT_EQ(window.Timer(id)->interval(), 111 * id);
  }
  journal.clear();
  struct Tick {
    int timer;
    int running;
    const char* line;
  } ticks[] = {{2, 0, "no game updating: set"}, {2, 2, "no game updating: reset"}, {2, 0, "no game updating: set"},
               {1, 0, "autoupdate"},           {3, 0, "version"}};
  // OnTimer is called directly and no events are pumped, so the real timers add no lines and the
  // last line belongs to this tick.
  for (const Tick& t : ticks) {
    rec.running = t.running;
    window.OnTimer(t.timer);
    EXPECT_EQ(journal.lines().back(), t.line);
    // The predicate handed to the doors must follow the same task count: 2 running gives true, 0
    // gives false.
    EXPECT_EQ(rec.doors->anyTaskRunning_(), t.running != 0);
  }
}

TEST_F(main_window, AFatalNoticeFromTheSyncThreadIsShownThenExitRuns) {
  QTemporaryDir dir;
  setenv("KX_DATA_DIR", dir.path().toUtf8().constData(), 1);
  // Port 0 lets the system pick a free port; baseUrl() then supplies the address written to the
  // settings.
  fakes::FakeCatalogue fake("127.0.0.1", 0);
  fake.serveVersionCheck("flag=" + std::to_string(kestrix::kVersionFlagExit));
  const std::string ini = dir.filePath("config.ini").toStdString();
  platform::writeProfileString("config", "szUrl", fake.baseUrl() + "/login/checkVersion", ini);
  platform::writeProfileString("config", "refreshtype", "1", ini);

  // The real sync on its own thread, told that this program must end.
  struct SyncCatalogue : WindowCatalogue {
    explicit SyncCatalogue(Journal& j) : journal(j) {}
    bool Start(std::shared_ptr<platform::Event> appExit, std::shared_ptr<kestrix::IFatalNotice> notice) override {
      sync.SetFatalNotice(std::move(notice));
      return sync.Start(std::move(appExit));
    }
    void Stop() override {
      journal.add("catalogue stop");
      sync.Stop();
    }
    Journal& journal;
    kestrix::CatalogSync sync;
  };
  RecordedServices rec(journal, false);
  auto catalogue = std::make_shared<SyncCatalogue>(journal);
  rec.services.catalogue = catalogue;
  // The counter covers the whole process, so the test compares it with its value before the window
  // and not with zero.
  const uint32_t abandoned = platform::Thread::abandonedCount();
  CravendockDlg window(rec.services);
  ASSERT_TRUE(window.Init());
  // The notice comes from the sync thread but is shown on this one, so the exit can only happen
  // while events are pumped.
  ASSERT_TRUE(pumpUntil([&] { return window.Exited(); }));
  const Lines lines = journal.lines();
  // A line that is absent gives lines.size(), which sorts behind the lines present; the prompt's
  // presence is therefore asserted before its position is used.
  const auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
  const std::string prompt = std::string("prompt ") + kestrix::kUpgradeCaption + "|" + kestrix::kUpgradeText;
  ASSERT_LT(at(prompt), ptrdiff_t(lines.size())) << ::testing::PrintToString(lines);
  EXPECT_LT(at(prompt), at("server stop"));
  EXPECT_LT(at("catalogue stop"), at("end loop"));
  // The sync thread ended by itself: Exit's bounded wait found it finished, nothing abandoned.
  EXPECT_EQ(platform::Thread::abandonedCount(), abandoned);
  // The first version check already told the program to end, so no second request may follow.
  EXPECT_EQ(fake.requestCount(), 1u);
  unsetenv("KX_DATA_DIR");
}

TEST_F(main_window, SigtermRunsTheExitSequence) {
  RecordedServices rec(journal, false);
  CravendockDlg window(rec.services);
  ASSERT_TRUE(window.Init());
  std::vector<int> received;
  {
    // The inner scope ends the handler before the window it captures, and with it the hold on both
    // signals.
    TerminationSignals handler([&](int s) {
      received.push_back(s);
      window.Exit();
    });
    ASSERT_TRUE(handler.Installed());
    // The rejected object is destroyed at once. The signals raised next show that its destructor
    // left the first handler and its pipe in place.
    EXPECT_FALSE(TerminationSignals([](int) {}).Installed());  // one at a time
    // raise() returns after the handler has run, so both bytes are in the pipe, in this order,
    // before the first pump.
    std::raise(SIGTERM);
    std::raise(SIGINT);
    ASSERT_TRUE(pumpUntil([&] { return received.size() == 2; }));
  }
  EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT}));
  EXPECT_TRUE(window.Exited());
  const Lines lines = journal.lines();
  // Exit was called twice, once per signal, but the sequence ran once.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "end loop"), 1);
}

TEST_F(main_window, StatusPostsDuringExitAndDestruction) {
  // The database's writers and the command server keep posting while the window ends and is
  // destroyed, round after round: a post reaches a live window or nothing.
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  WindowNotifier notifier;
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([&, t] {
      for (uint32_t i = 0; !stop; ++i) {
        // Odd threads post as the database's writers do, even ones through the command server's
        // notifier, so both routes run against the window's end.
        if (t % 2) PostGameStatusChanged(i, 1);
        else notifier.PostGameStatusChanged(i, 2);
        if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));  // pace, not time
      }
    });
  size_t handled = 0;
  for (int round = 0; round < 20; ++round) {
    RecordedServices rec(journal, false);
    auto window = std::make_unique<CravendockDlg>(rec.services);
    ASSERT_TRUE(window->Init());
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // Counts what got through in the live phase; the final check needs it above zero, or the test
    // would pass without a single delivery.
    handled += messagesOf(window->PageAt(4)).size();
    window->Exit();
    // Pumps in the state between the exit and the destruction, when posts still arrive at a window
    // that has ended.
    QCoreApplication::processEvents();
    window.reset();
    // Pumps with no window left, while the posters are still running.
    QCoreApplication::processEvents();
  }
  // Set before the joins, since the posting loops end only on this flag.
  stop = true;
  for (auto& t : posters) t.join();
  EXPECT_GT(handled, 0u);
}

TEST_F(main_window, AboutBoxVersionLine) {
  struct Case {
    const char* version;
    // An empty version leaves the bare name, with neither the tab nor the version label.
    const char* line;
  } cases[] = {{"1.2.3.4", "kestrix\t版本 1.2.3.4"}, {"", "kestrix"}};
  for (const Case& c : cases) {
    CAboutDlg about(c.version, nullptr);
    EXPECT_EQ(about.VersionLine()->text().toStdString(), c.line);
    EXPECT_TRUE(about.Contact()->isReadOnly());
    EXPECT_EQ(about.windowTitle(), QStringLiteral("关于 kestrix"));
  }
}

}  // namespace
