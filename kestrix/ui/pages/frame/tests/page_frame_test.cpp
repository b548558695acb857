/*
 * Exercises the game-list frame as a real widget, with its outside services replaced by recorders.
 * A Fixture supplies those services and builds a page, whose rows arrive through HandOver; the
 * tests then click, type or run commands and compare the shown rows, the selection and the
 * recorded calls. Redraws after a search and messages to the main window are posted, so a test
 * drains the event queue before it reads their effects. Most tests walk a table of cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QTest>

#include "kestrix/common/tests/log_capture.h"
#include "kestrix/ui/kit/list_model.h"
#include "kestrix/ui/kit/search_edit.h"
#include "kestrix/ui/pages/frame/game_list_page.h"
#include "kestrix/ui/pages/frame/game_list_view.h"
#include "kestrix/ui/pages/frame/tests/page_test_kit.h"
#include "kestrix/ui/shell/main_frame.h"
#include "kestrix/ui/shell/um_messages.h"

namespace {

// The frame with a way to replace its rows as a page does at a hand-over.
class FramePage : public GameListPage {
 public:
  using GameListPage::GameListPage;
  // The order matters: the selection is a set of positions in the shown list, so it must be turned
  // into gids before the rows are replaced. ApplyFilter then rebuilds the shown rows, and Redraw
  // looks the gids up among them. Redraw is called directly, so the list is up to date on return
  // without draining posts.
  void HandOver(GameRows rows) {
    RememberSelection();
    MutableFull() = std::move(rows);
    ApplyFilter();
    Redraw();
  }
};

// The callbacks capture this and the page gets a raw prompter pointer, so a Fixture must stay in
// place and outlive its pages. The tests declare it before the page, which destroys it after.
struct Fixture {
  std::shared_ptr<TaskRecorder> tasks = std::make_shared<TaskRecorder>();
  std::vector<std::pair<uint32_t, int32_t>> statuses;
  int refreshes = 0;
  std::unique_ptr<DiskPrompter> prompter = std::make_unique<DiskPrompter>(QStringLiteral("自动"));

  GamePageDeps Deps() {
    GamePageDeps d;
    d.tasks = tasks;
    // Records the status write and reports success, so no database is touched. The order of
    // entries is the order in which the page made the calls.
    d.setGameStatus = [this](uint32_t gid, int32_t status) {
      statuses.emplace_back(gid, status);
      return true;
    };
    d.refreshCatalogue = [this] { ++refreshes; };
    d.now = [] { return int64_t{1700000000}; };
    d.prompter = prompter.get();
    return d;
  }
  // The rows go in through HandOver rather than the constructor. Nothing is selected at that
  // point, so a new page starts with an empty remembered selection.
  std::unique_ptr<FramePage> Page(const GamePageSpec& spec, GameRows rows) {
    auto page = std::make_unique<FramePage>(spec, Deps());
    page->resize(900, 500);
    page->HandOver(std::move(rows));
    return page;
  }
};

// Replays header clicks and checks the row order, the arrow and the direction. The data is chosen
// so that comparing as text, or by code point, would give a different order from the expected one.
TEST(page_frame, SortByColumnClicks) {
  constexpr int64_t t = 1700000000;
  // Full order 10, 9, 18006, 8006. Times: 9 newest, 10 and 18006 equal, 8006 oldest.
  const std::vector<RowSpec> specs{
      {.gid = 10, .name = u"b", .sizeKb = 10496, .idcuptime = t + 1},     // 10.25 MB
      {.gid = 9, .name = u"a", .sizeKb = 1536, .idcuptime = t + 2},       // 1.50 MB
      {.gid = 18006, .name = u"\U0001F600", .sizeKb = 2048, .idcuptime = t + 1},
      {.gid = 8006, .name = u"\uFF21", .sizeKb = 1536, .idcuptime = t},
  };
  // The clicks are column numbers, applied in turn to a page in its initial state; order is the
  // resulting list of gids from top to bottom.
  struct Case {
    std::vector<int> clicks;
    std::vector<uint32_t> order;
    bool arrow;
    bool ascending;
  } cases[] = {
      {{}, {9, 10, 18006, 8006}, false, false},         // column 4 descending, ties keep their order
      {{0}, {9, 10, 8006, 18006}, true, true},          // ids by value: 9 before 10 and 18006
      {{0, 0}, {18006, 8006, 10, 9}, true, false},      // the second click descends
      {{3}, {9, 8006, 18006, 10}, true, true},          // sizes by value: 1.5 before 10.25
      {{1}, {9, 10, 18006, 8006}, true, true},          // names by UTF-16 units: a surrogate before U+FF21
      {{4}, {8006, 10, 18006, 9}, true, true},          // the sort column flips to ascending
      {{2, 0, 1, 0}, {9, 10, 8006, 18006}, true, true}, // a new column always starts ascending
  };
  Fixture f;
  for (const Case& c : cases) {
    // Each case needs a new page because the sort column and direction live in the page and would
    // carry over.
    auto page = f.Page(AllGamesSpec(), MakeRows(specs));
    for (int column : c.clicks) page->ColumnClicked(column);
    // The subtraction gives the case number only because c is a reference into the array; a copy
    // would break it.
    const int index = static_cast<int>(&c - cases);
    EXPECT_EQ(ShownGids(*page), c.order) << "case " << index;
    QHeaderView* header = page->List()->horizontalHeader();
    EXPECT_EQ(header->isSortIndicatorShown(), c.arrow) << "case " << index;
    EXPECT_EQ(page->Ascending(), c.ascending) << "case " << index;
    if (c.arrow) {
      EXPECT_EQ(header->sortIndicatorSection(), c.clicks.back()) << "case " << index;
      // Fusion draws Qt's ascending order as a down arrow, so the order is passed inverted.
      EXPECT_EQ(header->sortIndicatorOrder(), c.ascending ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
  }
}

// Covers the path from a real mouse click on the header to the sort, which the direct
// ColumnClicked calls above bypass.
TEST(page_frame, HeaderClickSortsThroughTheHeader) {
  Fixture f;
  auto page = f.Page(AllGamesSpec(), MakeRows({{.gid = 10}, {.gid = 9}, {.gid = 18006}}));
  // The page is shown so that the header is laid out and the click position below falls inside a
  // real section.
  page->show();
  QHeaderView* header = page->List()->horizontalHeader();
  // A point 5 pixels into column 0, at half the header's height. The times are equal, so the rows
  // start as 10, 9, 18006 and the first click visibly changes the order.
  const QPoint at(header->sectionViewportPosition(0) + 5, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(ShownGids(*page), (std::vector<uint32_t>{9, 10, 18006}));
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(ShownGids(*page), (std::vector<uint32_t>{18006, 10, 9}));
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);  // descending, drawn as an up arrow
}

// Types into the box key by key, then sets whole texts, and compares the shown games as sets,
// since the order is not the point here.
TEST(page_frame, SearchRefiltersOnEveryKeystroke) {
  Fixture f;
  auto page = f.Page(AllGamesSpec(), MakeRows({{.gid = 8006, .name = u"绝地求生", .alias = u"PUBG"},
                                               {.gid = 8007, .name = u"英雄联盟"},
                                               {.gid = 18006, .name = u"求生之路"},
                                               {.gid = 9, .name = u"地下城与勇士"}}));
  page->show();
  page->SearchBox()->setFocus();
  // The steps share one box, so each key adds to or removes from the text left by the one before:
  // q, qs, qsz, qs, q, empty, 8, 80, 800, 8007. At "800" game 18006 still passes because the match
  // may lie inside the id.
  struct Step {
    Qt::Key key;
    std::set<uint32_t> shown;
  } steps[] = {
      {Qt::Key_Q, {8006, 18006}},  // the initials jdqs and qszl
      {Qt::Key_S, {8006, 18006}},
      {Qt::Key_Z, {18006}},
      {Qt::Key_Backspace, {8006, 18006}},
      {Qt::Key_Backspace, {8006, 18006}},
      {Qt::Key_Backspace, {8006, 8007, 18006, 9}},  // an empty box shows every row
      {Qt::Key_8, {8006, 8007, 18006}},  // ids contain the text
      {Qt::Key_0, {8006, 8007, 18006}},
      {Qt::Key_0, {8006, 8007, 18006}},
      {Qt::Key_7, {8007}},
  };
  for (const Step& s : steps) {
    // No draining is needed before the check: the filter runs while the text changes, and only the
    // redraw is posted.
    QTest::keyClick(page->SearchBox(), s.key);
    const std::vector<uint32_t> gids = ShownGids(*page);
    EXPECT_EQ(std::set<uint32_t>(gids.begin(), gids.end()), s.shown) << "after key " << (&s - steps);
  }
  // Unlike the keys above, each text replaces the whole content of the box, so these cases do not
  // build on one another.
  struct Text {
    const char* text;
    std::set<uint32_t> shown;
  } texts[] = {
      {"   ", {8006, 8007, 18006, 9}},  // only blanks: every row
      {" pubg ", {8006}},              // trimmed; the alias is searched
      {"DXC", {9}},                    // initials ignore case
      {"勇士", {9}},
      {"nothing", {}},
  };
  for (const Text& t : texts) {
    page->SearchBox()->setText(QString::fromUtf8(t.text));
    const std::vector<uint32_t> gids = ShownGids(*page);
    EXPECT_EQ(std::set<uint32_t>(gids.begin(), gids.end()), t.shown) << t.text;
  }
}

// The total adds the whole megabytes of each row, not the exact sizes. For 10240 and 1536 KB the
// rows read 10.00 and 1.50, which add 10 + 1 = 11.
TEST(page_frame, CountLabelShowsWholeMegabytes) {
  struct Case {
    std::vector<uint32_t> sizesKb;
    const char* label;
  } cases[] = {
      {std::vector<uint32_t>(50, 512), "50个(0.00MB)"},     // 0.50 MB adds nothing
      {{2038, 2038, 1048576}, "3个(1.00GB)"},               // 1.99 + 1.99 + 1024.00 -> 1026 MB
      {{}, "0个(0.00MB)"},
      {{10240, 1536}, "2个(11.00MB)"},
  };
  Fixture f;
  for (const Case& c : cases) {
    std::vector<RowSpec> specs;
    // The gids count up from 100 so that each row is a different game.
    for (size_t i = 0; i < c.sizesKb.size(); ++i) specs.push_back({.gid = static_cast<uint32_t>(100 + i), .sizeKb = c.sizesKb[i]});
    auto page = f.Page(RecentSpec(), MakeRows(specs));
    // A blank is a change of text, so it starts a search, yet it trims to nothing and every row
    // still passes. The label therefore counts the full list.
    page->SearchBox()->setText(QStringLiteral(" "));
    EXPECT_EQ(page->CountLabel()->text(), QStringLiteral("正在搜索中..."));  // until the redraw
    // Delivers the posted redraw, which replaces the searching text with the count and size.
    DrainPosts();
    EXPECT_EQ(page->CountLabel()->text(), QString::fromUtf8(c.label));
  }
}

// Follows one page through a series of hand-overs; each block starts from the selection and sort
// order the previous one left.
TEST(page_frame, SelectionIsKeptAcrossHandOversUntilAColumnClick) {
  Fixture f;
  const std::vector<RowSpec> specs{{.gid = 1, .sizeKb = 100}, {.gid = 2, .sizeKb = 200}, {.gid = 3, .sizeKb = 300},
                                   {.gid = 4, .sizeKb = 400}, {.gid = 5, .sizeKb = 500}};
  auto page = f.Page(UndownloadedSpec(), MakeRows(specs));
  SelectGids(*page, {2, 5});

  // New row objects in another order; the selection follows the games.
  std::vector<RowSpec> reversed(specs.rbegin(), specs.rend());
  page->ColumnClicked(0);  // ascending by id: 1..5
  // The column click has just cleared the selection, so it must be made again before the
  // hand-over.
  SelectGids(*page, {2, 5});
  // The rows arrive as 5..1 but are shown as 1..5 by the id sort. Games 2 and 5 keep their
  // selection although every row object is new, which shows that rows are matched by gid and not
  // by pointer.
  page->HandOver(MakeRows(reversed));
  EXPECT_EQ(page->Remembered(), (std::vector<int32_t>{2, 5}));
  EXPECT_EQ(SelectedGids(*page), (std::set<uint32_t>{2, 5}));
  EXPECT_EQ(GidOf(*page->Shown()[page->List()->currentIndex().row()]), 5);  // the last remembered game

  // A game gone from the list is dropped silently.
  page->HandOver(MakeRows({specs[0], specs[1], specs[2]}));
  // The remembered gids were 2 and 5; only 2 is among the new rows, so only 2 is selected.
  EXPECT_EQ(SelectedGids(*page), (std::set<uint32_t>{2}));

  // A column click clears the selection; a search before the next hand-over still restores
  // the remembered one...
  page->HandOver(MakeRows(specs));
  SelectGids(*page, {3, 4});
  // This hand-over is what stores games 3 and 4 as the remembered selection; selecting them alone
  // does not.
  page->HandOver(MakeRows(specs));
  page->ColumnClicked(1);
  EXPECT_TRUE(SelectedGids(*page).empty());
  // The search leads to a redraw without a new RememberSelection, so the gids stored before the
  // click are still the ones restored.
  page->SearchBox()->setText(QStringLiteral(" "));
  DrainPosts();
  EXPECT_EQ(SelectedGids(*page), (std::set<uint32_t>{3, 4}));
  // ...but the hand-over after a click remembers the empty selection and restores nothing.
  page->ColumnClicked(1);
  page->HandOver(MakeRows(specs));
  EXPECT_TRUE(page->Remembered().empty());
  EXPECT_TRUE(SelectedGids(*page).empty());
}

// A large selection must come back complete, with the focus on the row remembered last.
TEST(page_frame, SelectAllOfFiveThousandRowsIsRestoredWhole) {
  Fixture f;
  std::vector<RowSpec> specs;
  // 7919 shares no factor with 5000, so the 5000 times are all different and the shown order is
  // scrambled against the gids. For i = 1 and 2 the offsets are 2919 and 838.
  for (uint32_t i = 0; i < 5000; ++i) specs.push_back({.gid = 4000 + i, .idcuptime = 1700000000 + (i * 7919) % 5000});
  auto page = f.Page(AllGamesSpec(), MakeRows(specs));
  page->List()->selectAll();
  // Gids are remembered in list order, so the bottom row is the last. Sorted by time descending,
  // that is the row with offset 0, game 4000, which has the lowest gid rather than the highest.
  const uint32_t lastRemembered = static_cast<uint32_t>(GidOf(*page->Shown().back()));
  page->HandOver(MakeRows(specs));
  EXPECT_EQ(page->List()->selectionModel()->selectedRows().size(), 5000);
  EXPECT_EQ(static_cast<uint32_t>(GidOf(*page->Shown()[page->List()->currentIndex().row()])), lastRemembered);
}

// One selected row that reads 未下载 is enough: games 2 and 1 together enable the command, game 2
// alone does not. The refresh entry is enabled whatever is selected.
TEST(page_frame, DownloadMenuNeedsASelectedNotDownloadedRow) {
  struct Case {
    std::set<uint32_t> selected;
    bool enabled;
  } cases[] = {
      {{}, false}, {{2}, false}, {{2, 1}, true}, {{3}, false}, {{4}, false}, {{1}, true},
  };
  Fixture f;
  // 1 未下载, 2 已下载, 3 等待下载, 4 an unknown status (empty text).
  auto page = f.Page(AllGamesSpec(), MakeRows({{.gid = 1, .status = 0}, {.gid = 2, .status = 1},
                                               {.gid = 3, .status = 5}, {.gid = 4, .status = 9}}));
  for (const Case& c : cases) {
    SelectGids(*page, c.selected);
    std::unique_ptr<QMenu> menu = page->BuildContextMenu();
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("下载游戏"));
    EXPECT_EQ(menu->actions()[0]->isEnabled(), c.enabled) << "case " << (&c - cases);
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("刷新列表"));
    EXPECT_TRUE(menu->actions()[1]->isEnabled());
  }
}

// Runs the download command on each page and compares everything it causes: task requests, status
// writes, messages and log lines.
TEST(page_frame, DownloadCommandPerPage) {
  // 8049 the program's own update (downloaded), 8007 and its companion 8220, 100 not
  // downloaded, 200 waiting, 300 downloaded.
  const std::vector<RowSpec> specs{{.gid = 8049, .status = 1}, {.gid = 8007, .status = 0}, {.gid = 8220, .status = 1},
                                   {.gid = 100, .status = 0},  {.gid = 200, .status = 5},  {.gid = 300, .status = 1}};
  // In batches, {{}} means one AddTasks call with no games and {} means no call at all. The
  // statuses begin with 8049 because its single request is made before the batch; the rest follow
  // in ascending gid order, as the queued games form a set. Game 8049 gets a status but is not
  // among the announced games.
  struct Case {
    const GamePageSpec* spec;
    std::set<uint32_t> selected;
    std::set<uint32_t> refuse;
    std::vector<uint32_t> singles;                  // AddTask calls (always forced)
    std::vector<std::set<uint32_t>> batches;        // AddTasks calls
    std::vector<std::pair<uint32_t, int32_t>> statuses;
    std::vector<uint64_t> announced;                // 1127 posted to the main window
    std::vector<std::string> logs;
  } cases[] = {
      {&AllGamesSpec(), {100, 200, 8049}, {}, {8049}, {{100}}, {{8049, 5}, {100, 5}}, {100},
       {"info ※ alldlg begin add tasks,gids=100,,force=false", "info ※ alldlg end add tasks,gids=100,,force=false"}},
      {&RecentSpec(), {100, 200, 8049}, {}, {8049}, {{100}}, {{8049, 5}, {100, 5}}, {},
       {"info ※ newdlg begin add tasks,gids=100,,force=false", "info ※ newdlg end add tasks,gids=100,,force=false"}},
      {&UndownloadedSpec(), {100, 200, 8049}, {}, {8049}, {{100, 200}}, {{8049, 5}, {100, 5}, {200, 5}}, {},
       {"info ※ undlg begin add tasks,gids=100,200,,force=false", "info ※ undlg end add tasks,gids=100,200,,force=false"}},
      // 8007 brings 8220, whatever 8220 reads; only what was queued gets its status.
      {&AllGamesSpec(), {8007, 100}, {8220}, {}, {{100, 8007, 8220}}, {{100, 5}, {8007, 5}}, {100, 8007},
       {"info ※ alldlg begin add tasks,gids=100,8007,8220,,force=false",
        "info ※ alldlg end add tasks,gids=100,8007,,force=false"}},
      // Nothing to add: page 0 still asks and logs, pages 1 and 2 stop.
      {&AllGamesSpec(), {300}, {}, {}, {{}}, {}, {},
       {"info ※ alldlg begin add tasks,gids=,force=false", "info ※ alldlg end add tasks,gids=,force=false"}},
      {&RecentSpec(), {300, 8049}, {8049}, {8049}, {}, {}, {}, {}},
      {&UndownloadedSpec(), {300}, {}, {}, {{300}}, {{300, 5}}, {},
       {"info ※ undlg begin add tasks,gids=300,,force=false", "info ※ undlg end add tasks,gids=300,,force=false"}},
      {&UndownloadedSpec(), {}, {}, {}, {}, {}, {}, {}},  // nothing selected: nothing asked
  };
  for (const Case& c : cases) {
    const int index = static_cast<int>(&c - cases);
    // A new fixture per case, because the recorder keeps every call it has seen.
    Fixture f;
    f.tasks->refuse = c.refuse;
    // Takes the main window's slot before the command runs, so that the page's announcements have
    // a receiver.
    MessageSink mainWindow(AppShell::kMainWindow);
    auto page = f.Page(*c.spec, MakeRows(specs));
    SelectGids(*page, c.selected);
    // Starts capturing only now, so that building the page and selecting rows add nothing to the
    // compared log.
    LogCapture log;
    page->RunCommand(kCmdDownloadGames);
    // The announcements are posted, so they reach the sink only when the queue is processed.
    DrainPosts();

    std::vector<uint32_t> singles;
    for (const auto& s : f.tasks->singles) {
      singles.push_back(s.gid);
      EXPECT_TRUE(s.force);
      EXPECT_FALSE(s.repair);
    }
    EXPECT_EQ(singles, c.singles) << "case " << index;
    EXPECT_EQ(f.tasks->batches, c.batches) << "case " << index;
    // Only the single request for 8049 is forced; batches go without force.
    for (bool force : f.tasks->batchForce) EXPECT_FALSE(force);
    EXPECT_EQ(f.statuses, c.statuses) << "case " << index;
    std::vector<uint64_t> announced;
    for (const auto& m : mainWindow.messages) {
      EXPECT_EQ(m.msg, UM_GAME_STATUS_CHANGED);
      EXPECT_EQ(m.lParam, 5);
      announced.push_back(m.wParam);
    }
    EXPECT_EQ(announced, c.announced) << "case " << index;
    // The whole captured text is compared, so an extra, missing or reordered log line fails the
    // case.
    std::string expected;
    for (const auto& line : c.logs) expected += line + "\n";
    EXPECT_EQ(log.text(), expected) << "case " << index;
  }
}

// Game 100 goes through the batch and 8049 through the single request, so one run shows that both
// paths carry the chosen disk. The disk is the letter that starts the box text, or 0 for 自动.
TEST(page_frame, DiskChoiceGivesTheDiskOrCancelsEverything) {
  struct Case {
    QString answer;
    bool accept;
    bool asked;
    char16_t disk;
  } cases[] = {
      {QStringLiteral("自动"), true, true, 0},
      {QStringLiteral("E(可用空间:1.00GB)"), true, true, u'E'},
      {QStringLiteral("E"), false, false, 0},
  };
  for (const Case& c : cases) {
    Fixture f;
    // Must come before Page(), which copies the raw prompter pointer; replacing it later would
    // leave the page with a dangling one.
    f.prompter = std::make_unique<DiskPrompter>(c.answer, c.accept);
    auto page = f.Page(AllGamesSpec(), MakeRows({{.gid = 100, .status = 0}, {.gid = 8049, .status = 0}}));
    SelectGids(*page, {100, 8049});
    LogCapture log;
    page->RunCommand(kCmdDownloadGames);
    EXPECT_EQ(f.prompter->runs, 1);
    // These are ASSERTs because the index 0 reads below need the entries to exist.
    ASSERT_EQ(f.tasks->batches.size(), c.asked ? 1u : 0u);
    ASSERT_EQ(f.tasks->singles.size(), c.asked ? 1u : 0u);
    // A cancel ends the command before any request, status write or log line, and that includes
    // game 8049.
    if (!c.asked) {
      EXPECT_TRUE(f.statuses.empty());
      EXPECT_EQ(log.text(), "");
      continue;
    }
    EXPECT_EQ(f.tasks->batchDisk[0], c.disk);
    EXPECT_EQ(f.tasks->singles[0].disk, c.disk);
  }
}

// Two refresh commands give two calls, so the page itself does not merge them.
TEST(page_frame, RefreshKicksTheCatalogueAndActivationSummarises) {
  Fixture f;
  auto page = f.Page(RecentSpec(), MakeRows({{.gid = 1}}));
  page->RunCommand(kCmdRefreshList);
  page->RunCommand(kCmdRefreshList);
  EXPECT_EQ(f.refreshes, 2);
  // Status changes and the exit notice are answered and change nothing on this frame.
  PostUmTo(page.get(), UM_GAME_STATUS_CHANGED, 1, 1);
  PostUmTo(page.get(), UM_APP_EXIT);
  DrainPosts();
  EXPECT_EQ(page->Shown().size(), 1u);
}

// Uses a real MainFrame to check the summary from the page through to the window's text.
TEST(page_frame, ActivationWritesTheSelectionSummary) {
  Fixture f;
  MainFrame frame;
  // Puts the frame in the main window's slot, which is where the page sends its summary.
  ShellRegistration registration(AppShell::kMainWindow, &frame);
  auto* page = new FramePage(RecentSpec(), f.Deps());
  frame.AddPage(page, QStringLiteral("近期新增"));
  frame.Tabs()->setCurrentWidget(page);
  page->HandOver(MakeRows({{.gid = 1, .sizeKb = 1024}, {.gid = 2, .sizeKb = 2048}, {.gid = 3, .sizeKb = 1}}));
  SelectGids(*page, {1, 2});
  PostUmTo(page, UM_PAGE_ACTIVATED);
  DrainPosts();
  // Two selected rows of 1024 and 2048 KB make 3.00MB; the unselected third row is not counted.
  EXPECT_EQ(frame.SelectionLine()->text(), QStringLiteral("选中：2|3.00MB"));
}

}  // namespace
