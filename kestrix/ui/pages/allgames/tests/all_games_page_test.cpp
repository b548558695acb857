/*
 * Drives the all-games page against a real game table in a test directory, together with the
 * recent and undownloaded pages that it feeds. The fixture opens the database, inserts rows as SQL
 * and builds page dependencies with a fixed clock. A loader reads the table off the UI thread and
 * announces its result by a posted message, so a test must run the event loop, through WaitUntil
 * or DrainPosts, before it looks at a page. Several tests close the database, block the event loop
 * or destroy the page while that loader is at work.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <QLabel>
#include <QTest>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/tests/log_capture.h"
#include "kestrix/ui/kit/search_edit.h"
#include "kestrix/ui/pages/allgames/all_games_page.h"
#include "kestrix/ui/pages/allgames/tests/status_relay.h"
#include "kestrix/ui/pages/catalogue/recent_page.h"
#include "kestrix/ui/pages/catalogue/undownloaded_page.h"
#include "kestrix/ui/pages/frame/tests/page_test_kit.h"
#include "kestrix/ui/shell/um_messages.h"
#include "platform/tests/test_dir.h"

namespace {

using namespace std::chrono_literals;

// Runs the event loop until cond holds or ms pass.
bool WaitUntil(const std::function<bool()>& cond, int ms) {
  // The condition is tested before the deadline, so one that already holds returns true without a
  // turn of the event loop.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QTest::qWait(2);
  }
  return true;
}

// One row for Seed. The tests name fields in designated initialisers, which must follow the order
// of declaration, so idcuptime has to stay ahead of idcdate.
struct Game {
  int gid;
  std::string name = "游戏";
  int status = 0;
  std::string path = "";
  int idcuptime = 1700000000;
  int idcdate = 1700000000;
  int gsize = 2048;
};

class AllGamesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(db->Open(), 0); }

  // Returns a database that is not open yet; the caller opens it. The directory is the fixture's,
  // so a later instance finds the rows seeded through an earlier one.
  std::unique_ptr<LocalGameDb> NewDb() {
    return std::make_unique<LocalGameDb>(LocalGameDbSettings{dir.path(), dir.file("no-legacy"), ""});
  }

  // Names and paths go into the SQL text as they are, so they must not contain a single quote. A
  // failed assertion leaves Seed but not the calling test.
  void Seed(const std::vector<Game>& games) {
    for (const Game& g : games)
      ASSERT_EQ(db->Execute(fmt::format("INSERT INTO tGameList (gid,gname,status,gsize,grungame,idcdate,idcuptime,gmemo,"
                                        "galias,idcclick,gsvrpath) VALUES ({},'{}',{},{},'run.exe',{},{},'memo','alias',"
                                        "7,'{}');",
                                        g.gid, g.name, g.status, g.gsize, g.idcdate, g.idcuptime, g.path)),
                1);
  }

  // The page gets a raw pointer to db, so the database has to outlive the pages built from these
  // settings. The clock stands at 1700000000, which makes the recent page's window predictable.
  AllGamesDeps Deps(uint32_t reloadMs, uint32_t ackRepostMs = 5000) {
    AllGamesDeps d;
    d.page.tasks = tasks;
    d.page.setGameStatus = [](uint32_t, int32_t) { return true; };
    d.page.refreshCatalogue = [] {};
    d.page.now = [] { return int64_t{1700000000}; };
    d.page.prompter = &prompter;
    d.db = db.get();
    d.timings.reloadMs = reloadMs;
    d.timings.ackRepostMs = ackRepostMs;
    return d;
  }

  // An absent row gets a text of its own because an unknown status reads as an empty string, and
  // the two must not be confused.
  static std::u16string StatusOf(const GameListPage& page, int gid) {
    for (const auto& row : page.Shown())
      if (GidOf(*row) == gid) return row->statusText;
    return u"<absent>";
  }

  // Declared before db: NewDb() uses the directory while the members are initialised, and on the
  // way out the database goes first.
  platform_test::TestDir dir;
  std::unique_ptr<LocalGameDb> db = NewDb();
  std::shared_ptr<TaskRecorder> tasks = std::make_shared<TaskRecorder>();
  DiskPrompter prompter{QStringLiteral("自动")};
};

// Covers how status, path and times become texts and icons. Times are shown at UTC+8: 1700000000
// is 22:13:20 UTC on 14 November 2023 and so reads 06:13:20 on the 15th.
TEST_F(AllGamesTest, all_games_page_RowsFromTheTable) {
  Seed({{.gid = 1, .status = 4, .path = "D:\\mydepot\\1\\"},
        {.gid = 2, .status = 1, .path = ""},
        {.gid = 3, .status = 9},
        {.gid = 4, .status = 1, .path = "D:\\mydepot\\4\\", .idcuptime = 0},
        {.gid = 5, .status = -1, .idcuptime = -1, .idcdate = 2147471999},
        {.gid = 6, .status = 7, .idcuptime = 2147483647, .gsize = 1536}});
  GameRows rows;
  ASSERT_TRUE(LoadAllGames(*db, rows));
  ASSERT_EQ(rows.size(), 6u);
  // Entry i belongs to gid i + 1, so the rows are expected in the order they were seeded.
  struct Expect {
    const char16_t* status;
    int icon;
    const char16_t* uptime;
  } expect[] = {
      {u"未下载", 0, u"2023-11-15 06:13:20"},  // deleted reads as not downloaded
      {u"未下载", 0, u"2023-11-15 06:13:20"},  // downloaded without a folder too
      {u"", 8, u"2023-11-15 06:13:20"},
      {u"已下载", 1, u"1970-01-01 08:00:00"},
      {u"", 8, u"--"},
      {u"正在删除", 7, u"--"},  // past the last second the conversion takes
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]->statusText, expect[i].status) << i;
    EXPECT_EQ(FindGameStatusIndex(rows[i]->statusText), expect[i].icon) << i;
    EXPECT_EQ(rows[i]->idcuptimeText, expect[i].uptime) << i;
  }
  // 2147471999 still converts, while 2147483647 in the next row gives "--". The size below is 1536
  // / 1024 = 1.50.
  EXPECT_EQ(rows[4]->idcdateText, u"2038-01-19 07:59:59");
  EXPECT_EQ(rows[5]->sizeText, u"1.50");
  EXPECT_EQ(rows[5]->gname, u"游戏");
  EXPECT_EQ(rows[5]->grungame, u"run.exe");
  EXPECT_EQ(rows[5]->idcclickText, u"7");
  EXPECT_EQ(rows[5]->galias, u"alias");
  EXPECT_TRUE(rows[5]->initialsReady);
}

TEST_F(AllGamesTest, all_games_page_FailedLoadsLeaveTheRowsAlone) {
  Seed({{.gid = 1}});
  // Gid 77 is not in the table, so finding it afterwards proves that the failed load did not touch
  // the vector.
  GameRows rows = MakeRows({{.gid = 77}});
  // A value of another kind than the column's: logged, nothing handed over.
  ASSERT_EQ(db->Execute("INSERT INTO tGameList (gid,gname,gsize) VALUES (2,'x','many')"), 1);
  {
    LogCapture log;
    EXPECT_FALSE(LoadAllGames(*db, rows));
    EXPECT_NE(log.text().find("warning load all games: column gsize: not an integer"), std::string::npos) << log.text();
  }
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(GidOf(*rows[0]), 77);
  // With the bad row gone the load succeeds and replaces gid 77 by gid 1. The load after Close()
  // then has to fail and leave that one row.
  ASSERT_EQ(db->Execute("DELETE FROM tGameList WHERE gid = 2"), 1);
  EXPECT_TRUE(LoadAllGames(*db, rows));
  db->Close();
  EXPECT_FALSE(LoadAllGames(*db, rows));
  EXPECT_EQ(rows.size(), 1u);
}

// With the clock at 1700000000 and a window of 7776000 s, gid 1 (0 s old) and gid 2 (1000 s) are
// recent, while gid 3 (100000000 s) is not. The undownloaded page takes gids 2 and 3.
TEST_F(AllGamesTest, all_games_page_FeedsPagesOneAndTwoUntilTheExitNotice) {
  Seed({{.gid = 1, .status = 1, .path = "D:\\g\\1\\"},            // downloaded, old
        {.gid = 2, .status = 1, .path = "", .idcdate = 1699999000},  // no folder: not downloaded, recent
        {.gid = 3, .status = 5, .idcdate = 1600000000}});             // waiting, old
  CNewAddGameDlg recent(Deps(0).page);
  CUnDownGameDlg undownloaded(Deps(0).page);
  // Constructed last and therefore destroyed first, so the two pages it feeds are still there
  // while it shuts down.
  CAllGameDlg all(Deps(20));
  ASSERT_TRUE(WaitUntil([&] { return undownloaded.Shown().size() == 2 && all.Shown().size() == 3; }, 5000));
  EXPECT_EQ(ShownGids(undownloaded), (std::vector<uint32_t>{2, 3}));
  ASSERT_TRUE(WaitUntil([&] { return recent.Shown().size() == 2; }, 5000));  // idcdate 1700000000 and 1699999000

  PostUmTo(&all, UM_APP_EXIT);
  ASSERT_TRUE(WaitUntil([&] { return !all.LoaderRunning(); }, 5000));
  // Gid 9 would join all three lists if a load still ran: its status is 0 and its date equals the
  // clock. The unchanged counts show that neither the timer nor an explicit request reloads after
  // the exit notice.
  Seed({{.gid = 9}});
  PostUmTo(&all, UM_ALL_GAMES_RELOAD);
  QTest::qWait(100);  // five reload periods
  EXPECT_EQ(all.Shown().size(), 3u);
  EXPECT_EQ(undownloaded.Shown().size(), 2u);
  EXPECT_EQ(recent.Shown().size(), 2u);
}

TEST_F(AllGamesTest, all_games_page_StatusChangeOnAnotherThreadShowsAtOnce) {
  Seed({{.gid = 1}, {.gid = 2}});
  StatusRelayToPage0 relay;
  CAllGameDlg all(Deps(600000));  // no periodic reload: only the change can bring it
  ASSERT_TRUE(WaitUntil([&] { return all.Shown().size() == 2; }, 5000));
  // The status is written on a second thread, and the relay only posts a message. Nothing changes
  // on the page until WaitUntil runs the event loop, and the 500 ms limit is far below the reload
  // period of 600 s.
  std::thread writer([&] { EXPECT_TRUE(db->UpdateGameStatus(2, 2)); });
  writer.join();
  EXPECT_TRUE(WaitUntil([&] { return StatusOf(all, 2) == u"正在下载"; }, 500));
  EXPECT_EQ(StatusOf(all, 1), u"未下载");
}

TEST_F(AllGamesTest, all_games_page_TypeAhead) {
  // Shown newest first: row i has uptime 1700000000 - i.
  const std::vector<std::pair<int, std::string>> games{{2222, "a"},   {1005, "b"},       {18006, "c"}, {3333, "d"},
                                                       {4444, "赛车05"}, {5555, "e"},      {6666, "ABCgame"},
                                                       {8006, "f"},   {7777, "g"},       {9999, "h"}};
  // Falling uptimes make the row number equal to the index in games, which the expected results
  // below rely on.
  for (size_t i = 0; i < games.size(); ++i)
    Seed({{.gid = games[i].first, .name = games[i].second, .idcuptime = 1700000000 - static_cast<int>(i)}});
  CAllGameDlg all(Deps(600000));
  ASSERT_TRUE(WaitUntil([&] { return all.Shown().size() == games.size(); }, 5000));
  // "8006" from row 5 passes 5555 and 6666 and stops at row 7; from row 8 it passes 7777 and 9999,
  // wraps, and stops at row 2, because 18006 contains it.
  struct Case {
    const char* typed;
    int start;
    int found;
  } cases[] = {
      {"8006", 5, 7},  {"8006", 8, 2},      // ids contain the typed id; the walk wraps
      {"8006", 99, 2},                       // a start beyond the list starts at 0
      {"05", 0, 4},                          // not an id: names are searched, 1005 is not found
      {"1", 2, 2},     {"1", 0, 1},          // one digit is an id
      {" 18006 ", 0, -1},                    // an id with blanks: no id text holds the blanks
      {"abc", 0, 6},   {"ABC", 7, 6},        // names lowered, the text too
      {"nothing", 3, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(all.FindItem(QString::fromUtf8(c.typed), c.start), c.found) << c.typed << " from " << c.start;

  // Through the list: typed keys add up, and the walk starts at the current row.
  all.show();
  // Starting at row 5 makes the result tell: from row 0 the same keys would stop at 18006 in row
  // 2.
  all.List()->setCurrentIndex(all.Model()->index(5, 0));
  all.List()->setFocus();
  QTest::keyClicks(all.List(), "8006");
  EXPECT_EQ(all.List()->currentIndex().row(), 7);
  EXPECT_EQ(all.SelectedShownRows(), (std::vector<int>{7}));
  all.List()->keyboardSearch(QStringLiteral("zzz"));  // no match: the selection stays
  EXPECT_EQ(all.SelectedShownRows(), (std::vector<int>{7}));
}

TEST_F(AllGamesTest, all_games_page_EscapeEmptiesTheBoxAndTheCountTurnsRedWhileSearching) {
  Seed({{.gid = 1, .name = "绝地求生"}, {.gid = 2, .name = "英雄联盟"}});
  CAllGameDlg all(Deps(600000));
  all.show();
  ASSERT_TRUE(WaitUntil([&] { return all.Shown().size() == 2; }, 5000));
  // Takes the messages still queued from the load, so that what follows is caused by the search
  // alone.
  DrainPosts();

  const QString before = all.CountLabel()->text();
  QTest::keyClick(all.List(), Qt::Key_Escape);  // an empty box: nothing changes
  EXPECT_EQ(all.CountLabel()->text(), before);

  // The text consists of the pinyin initials of gid 1's name. Setting it starts the search at
  // once, but the result arrives by message, so the red count can be seen before DrainPosts.
  all.SearchBox()->setText(QStringLiteral("jdqs"));
  EXPECT_TRUE(all.Searching());
  EXPECT_EQ(all.CountLabel()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  DrainPosts();
  EXPECT_FALSE(all.Searching());
  EXPECT_EQ(all.CountLabel()->palette().color(QPalette::WindowText), QColor(0, 0, 0));
  EXPECT_EQ(all.Shown().size(), 1u);

  QTest::keyClick(all.SearchBox(), Qt::Key_Escape);
  EXPECT_TRUE(all.SearchBox()->text().isEmpty());
  EXPECT_EQ(all.Shown().size(), 2u);

  // UM_SEARCH searches too (Enter in the box posts it).
  all.SearchBox()->blockSignals(true);
  // With signals blocked the box does not announce the new text, so the filtered list can come
  // only from the posted UM_SEARCH.
  all.SearchBox()->setText(QStringLiteral("yxlm"));
  all.SearchBox()->blockSignals(false);
  PostUmTo(&all, UM_SEARCH);
  DrainPosts();
  EXPECT_EQ(ShownGids(all), (std::vector<uint32_t>{2}));
}

TEST_F(AllGamesTest, all_games_page_BlockedUiIsAnnouncedAgainAndNeverEmptied) {
  std::vector<Game> games;
  for (int i = 1; i <= 50; ++i) games.push_back({.gid = i});
  Seed(games);
  CAllGameDlg all(Deps(10, 40));
  ASSERT_TRUE(WaitUntil([&] { return all.HandOversTaken() >= 2; }, 5000));  // one acknowledged reload at least
  // Taken after the first hand-overs, so that the four further posts are counted from a loader
  // that is already in its reload cycle.
  const uint64_t posts = all.Loader()->Posts();
  // The UI thread takes nothing meanwhile (no event loop runs here): the reload, then again
  // every 40 ms. Waited for (the reload and three repeats), not slept for: a loaded machine may
  // give the loader fewer turns than 400 ms would.
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (all.Loader()->Posts() < posts + 4 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  EXPECT_GE(all.Loader()->Posts(), posts + 4);
  const uint64_t handOvers = all.HandOversTaken();
  // Draining in small steps looks at the lists between messages; a page that emptied them before
  // refilling would be caught with fewer than 50 rows.
  for (int i = 0; i < 20; ++i) {
    DrainPosts();
    ASSERT_EQ(all.Shown().size(), 50u);
    ASSERT_EQ(all.Full().size(), 50u);
  }
  // Of the four or more queued messages one brings a list and the others find nothing new. The
  // difference between the two counters is therefore at least 3.
  EXPECT_GE(all.DataReadyMessages() - all.HandOversTaken(), 3u);  // repeats only acknowledged
  EXPECT_GE(all.HandOversTaken(), handOvers + 1);
}

TEST_F(AllGamesTest, all_games_page_DatabaseClosedUnderTheLoader) {
  Seed({{.gid = 1}, {.gid = 2}});
  CAllGameDlg all(Deps(5));
  ASSERT_TRUE(WaitUntil([&] { return all.Shown().size() == 2; }, 5000));
  // From here on loads fail. Messages must keep coming all the same, and the page has to keep its
  // two rows through five of them.
  db->Close();
  const uint64_t messages = all.DataReadyMessages();
  ASSERT_TRUE(WaitUntil([&] { return all.DataReadyMessages() >= messages + 5; }, 5000));
  EXPECT_EQ(all.Shown().size(), 2u);
}

TEST_F(AllGamesTest, all_games_page_DestroyedInTheMiddleOfALoad) {
  std::vector<Game> games;
  for (int i = 1; i <= 300; ++i) games.push_back({.gid = i});
  Seed(games);
  db.reset();
  for (int round = 0; round < 10; ++round) {
    // The assignment destroys the previous round's database, which is allowed because that round's
    // page is already gone.
    db = NewDb();
    ASSERT_EQ(db->Open(), 0);
    auto all = std::make_unique<CAllGameDlg>(Deps(0, 1));  // loads back to back
    ASSERT_TRUE(WaitUntil([&] { return all->Loader()->Posts() >= 1; }, 5000));
    // Waits of 0 to 9 ms move the destruction to different points of a load.
    std::this_thread::sleep_for(std::chrono::milliseconds(round));
    // The extra reference keeps the loader readable after the page has gone, so its post counter
    // can be compared.
    std::shared_ptr<AllGamesLoader> loader = all->Loader();
    all.reset();
    const uint64_t posts = loader->Posts();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(loader->Posts(), posts);  // the loader ended and posts nothing more
    // Messages still queued for the destroyed page are delivered here and must do no harm.
    DrainPosts();
  }
}

}  // namespace
