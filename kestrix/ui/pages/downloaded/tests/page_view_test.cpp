// The downloaded page without its threads: loads handed over as the worker hands them, the
// texts of the rows, filter, sort, selection memory, keys and type-ahead.
#include <algorithm>

#include <QKeyEvent>
#include <QLabel>
#include <QTabWidget>

#include "kestrix/ui/kit/list_ctrl.h"
#include "kestrix/ui/kit/search_edit.h"
#include "kestrix/ui/pages/downloaded/tests/page_fixture.h"
#include "kestrix/ui/shell/main_frame.h"
#include "kestrix/ui/shell/um_messages.h"

namespace downloaded_test {
namespace {

using downloaded_page_view = PageTest;
using downloaded_page_load = PageTest;

TEST_F(downloaded_page_load, ClickFiguresAreAskedInBatchesAndReadAsTheServerGaveThem) {
  std::vector<Game> games;
  for (uint32_t g = 1; g <= 10001; ++g) games.push_back({g, "g" + std::to_string(g)});
  Insert(games);
  clicks->times = {{1, 1709593689}, {2, 0}, {10001, 1709593689}};
  clicks->counts = {{1, 42}, {5001, 7}};

  const auto records = LoadLocalGames(*db, *clicks, true);
  ASSERT_EQ(records.size(), 10001u);
  EXPECT_EQ(clicks->TimeCalls(), (std::vector<size_t>{5000, 5000, 1}));
  EXPECT_EQ(clicks->CountCalls(), (std::vector<size_t>{5000, 5000, 1}));
  std::map<uint32_t, LocalGameRecord> by;
  for (const auto& r : records) by[r.gid] = r;
  struct Case {
    uint32_t gid;
    const char* lastClick;
    uint32_t lastClickTime;
    const char* count;
  } cases[] = {
      {1, "2024-03-05 07:08:09", 1709593689, "42"},  // a time, shown in local time (UTC+8)
      {2, "", 0, "0"},                               // the server said 0
      {3, "--", 0, "0"},                             // the server said nothing
      {5001, "--", 0, "7"},                          // the second batch is read like the first
      {10001, "2024-03-05 07:08:09", 1709593689, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gid);
    EXPECT_EQ(WideToUtf8(by[c.gid].lastClickText), c.lastClick);
    EXPECT_EQ(by[c.gid].lastClickTime, c.lastClickTime);
    EXPECT_EQ(WideToUtf8(by[c.gid].serverClickText), c.count);
  }
}

TEST_F(downloaded_page_load, GamesBeingDeletedAreListedUntilTheFirstLoadIsTakenAndResumedOnce) {
  Insert({{100, "kept", 1, 2048, 0},
          {101, "deleting-clear", 7, 1024, 1700000000, "D:\\mydepot\\101\\", 1},
          {102, "deleting-keep", 7, 1024, 1700000000, "D:\\mydepot\\102\\", 0},
          {103, "not downloaded", 0}});
  std::vector<uint32_t> resumedGids;
  std::map<uint32_t, std::u16string> resumedPaths;
  int resumed = 0;
  DownloadedHooks hooks;
  hooks.resumeDeletions = [&](CDownOkGameDlg&, const std::vector<uint32_t>& gids,
                              const std::map<uint32_t, std::u16string>& paths) {
    ++resumed;
    resumedGids = gids;
    resumedPaths = paths;
  };
  Make(hooks);
  HandOver();
  std::vector<std::string> ids = Column(0);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"100", "101", "102"}));
  EXPECT_EQ(Column(2)[size_t(RowOf(101))], "正在删除");
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(resumedGids, (std::vector<uint32_t>{101, 102}));
  EXPECT_EQ(resumedPaths, (std::map<uint32_t, std::u16string>{{101, u"D:\\mydepot\\101\\"}}));
  // The game updated at 0 shows the epoch in local time.
  EXPECT_EQ(Column(4)[size_t(RowOf(100))], "1970-01-01 08:00:00");
  EXPECT_EQ(Column(3)[size_t(RowOf(100))], "2.00");

  HandOver();
  EXPECT_EQ(Column(0), (std::vector<std::string>{"100"}));
  EXPECT_EQ(resumed, 1);
}

TEST_F(downloaded_page_view, RowsShowTheTenColumnsAndTheCountLabelTheKbTotal) {
  Insert({{8006, "绝地求生", 1, 1536, 1709593689, "D:\\mydepot\\8006\\", 0, "pubg"},
          {8007, "英雄联盟", 99, 1048576 * 3}});
  clicks->times = {{8006, 1709593689}};
  clicks->counts = {{8006, 12}};
  Make();
  HandOver();
  const int r = RowOf(8006);
  ASSERT_GE(r, 0);
  std::vector<std::string> row;
  for (int c = 0; c < kLocalColumnCount; ++c) row.push_back(WideToUtf8(ColumnText(*page->ShownRows()[r], c)));
  EXPECT_EQ(row, (std::vector<std::string>{"8006", "绝地求生", "已下载", "1.50", "2024-03-05 07:08:09",
                                           "D:\\mydepot\\8006\\", "run.exe", "2024-03-05 07:08:09", "12", "6"}));
  EXPECT_EQ(Column(2)[size_t(RowOf(8007))], "");  // a status beyond the eight words
  EXPECT_EQ(page->CountLabel()->text().toStdString(), " 2个（3.00GB）");
  EXPECT_EQ(page->List()->model()->rowCount(), 2);
  EXPECT_EQ(page->List()->model()->data(page->List()->model()->index(r, 8)).toString().toStdString(), "12");
}

TEST_F(downloaded_page_view, SearchMatchesIdNameOrAliasAndEscapeEmptiesTheBox) {
  Insert({{8006, "绝地求生", 1, 1024, 1, "", 0, "pubg"}, {8007, "英雄联盟", 1, 1024, 2, "", 0, "lol"},
          {18006, "other", 1, 1024, 3}});
  Make();
  page->show();
  HandOver();
  struct Case {
    const char* search;
    std::vector<std::string> ids;
  } cases[] = {
      {"8006", {"18006", "8006"}}, {"  jdqs ", {"8006"}}, {"LOL", {"8007"}}, {"nothing", {}}, {"", {"18006", "8007", "8006"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    page->SearchBox()->setText(QString::fromUtf8(c.search));
    EXPECT_EQ(Column(0), c.ids);
  }
  page->SearchBox()->setText("8007");
  EXPECT_EQ(page->CountLabel()->text().toStdString(), " 1个（1024.00KB）");
  QTest::keyClick(page->List(), Qt::Key_Escape);
  EXPECT_TRUE(page->SearchBox()->text().isEmpty());
  EXPECT_EQ(Column(0).size(), 3u);
  QTest::keyClick(page->List(), Qt::Key_Escape);  // an empty box: nothing visible happens
  EXPECT_EQ(Column(0).size(), 3u);
}

TEST_F(downloaded_page_view, SortingByNumbersTextsAndTheInitialNewestFirst) {
  Insert({{1, "b", 1, 1024, 300}, {2, "\xF0\xA0\x80\x80", 1, 1024, 100}, {3, "\xEF\xA4\x80", 1, 1024, 200},
          {4, "B", 1, 1024, 400}});
  clicks->counts = {{1, 10}, {2, 9}, {3, 100}, {4, 9}};
  Make();
  HandOver();
  EXPECT_EQ(page->SortColumn(), 4);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"4", "1", "3", "2"}));  // newest update first

  page->SortByColumn(8);  // 本地点击量: ascending by number, equal rows keep their order
  EXPECT_EQ(Column(8), (std::vector<std::string>{"9", "9", "10", "100"}));
  EXPECT_EQ(Column(0), (std::vector<std::string>{"4", "2", "1", "3"}));
  page->SortByColumn(8);
  EXPECT_EQ(Column(8), (std::vector<std::string>{"100", "10", "9", "9"}));

  page->SortByColumn(1);  // 游戏名 by UTF-16 units: the surrogate pair (U+D840...) before U+F900
  EXPECT_EQ(Column(0), (std::vector<std::string>{"4", "1", "2", "3"}));
  page->SortByColumn(0);
  page->SortByColumn(0);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"4", "3", "2", "1"}));
}

TEST_F(downloaded_page_view, TheSelectionFollowsItsGamesAcrossLoadsAndSorts) {
  std::vector<Game> games;
  for (uint32_t g = 1; g <= 50; ++g) games.push_back({g, "g", 1, 1024, 1000 + g});
  Insert(games);
  Make();
  HandOver();
  Select({RowOf(7), RowOf(30), RowOf(31)});
  // The next load comes in another order: the selection goes with the games, not the rows.
  ASSERT_EQ(db->Execute("UPDATE tGameList SET gupdatetime = 5000 - gupdatetime"), 50);
  HandOver();
  EXPECT_EQ(SelectedGids(), (std::vector<uint32_t>{7, 30, 31}));
  EXPECT_EQ(page->RememberedSelection(), (std::set<int32_t>{7, 30, 31}));
  EXPECT_EQ(page->List()->currentIndex().row(), RowOf(31));

  page->SortByColumn(0);
  EXPECT_EQ(SelectedGids(), (std::vector<uint32_t>{7, 30, 31}));
  Select({RowOf(2)});
  QTest::keyClick(page->List(), Qt::Key_I, Qt::ControlModifier);
  EXPECT_TRUE(page->SelectedRows().empty());
  QTest::keyClick(page->List(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(page->SelectedRows().size(), 50u);
}

// Many selected games come back as few ranges (a range per row made every later look at the
// selection pass over all of them, per row), and only whole rows count as selected.
TEST_F(downloaded_page_view, AKeptSelectionComesBackInRunsAndCountsOnlyWholeRows) {
  std::vector<Game> games;
  for (uint32_t g = 1; g <= 50; ++g) games.push_back({g, "g", 1, 1024, 1000 + g});
  Insert(games);
  Make();
  HandOver();
  std::vector<int> rows;
  for (uint32_t g = 10; g <= 30; ++g) rows.push_back(RowOf(g));
  rows.push_back(RowOf(45));
  Select(rows);
  HandOver();
  HandOver();
  std::vector<uint32_t> kept;
  for (uint32_t g = 10; g <= 30; ++g) kept.push_back(g);
  kept.insert(kept.begin(), 45);  // the newest first, as the rows are listed
  std::sort(kept.begin(), kept.end(), [](uint32_t a, uint32_t b) { return a > b; });
  EXPECT_EQ(SelectedGids(), kept);
  EXPECT_EQ(page->List()->selectionModel()->selection().size(), 2) << "one range per run of neighbouring rows";

  // One cell of another row is no selected row; its whole row is.
  QItemSelectionModel* model = page->List()->selectionModel();
  model->select(page->List()->model()->index(RowOf(3), 1), QItemSelectionModel::Select);
  EXPECT_EQ(SelectedGids(), kept);
  model->select(page->List()->model()->index(RowOf(3), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_EQ(SelectedGids().size(), kept.size() + 1);
}

TEST_F(downloaded_page_view, AHandOverArrivingTwiceKeepsTheRows) {
  Insert({{1, "a"}, {2, "b"}});
  Make();
  HandOver();
  ASSERT_EQ(Column(0).size(), 2u);
  page->Shared()->listAck->reset();
  Send(UM_LIST_DATA_READY);  // posted again by the worker before it saw the acknowledgement
  EXPECT_EQ(Column(0).size(), 2u);
  EXPECT_TRUE(page->Shared()->listAck->isSet());
}

TEST_F(downloaded_page_view, TypeAheadFindsByIdWhenNumericElseByNameAndWraps) {
  Insert({{8006, "Apex", 1, 1024, 4}, {12, "apple", 1, 1024, 3}, {8012, "Zeta", 1, 1024, 2}, {5, "x05", 1, 1024, 1}});
  Make();
  HandOver();  // rows 8006, 12, 8012, 5 (newest first)
  struct Case {
    const char* text;
    int start;
    int row;
  } cases[] = {
      {"12", 0, 1}, {"12", 2, 2}, {"12", 3, 1}, {"AP", 1, 1}, {"ap", 2, 0}, {"05", 0, 3},  // "05" is no id: by name
      {"5", 0, 3},  {"zz", 0, -1}, {"", 0, -1},  {"8", 99, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(page->FindItem(QString::fromUtf8(c.text), c.start), c.row);
  }
}

TEST_F(downloaded_page_view, AStatusChangeRewritesTheRowAndAsksForAReload) {
  Insert({{8006, "a"}});
  Make();
  HandOver();
  page->Shared()->reload->reset();
  Send(UM_GAME_STATUS_CHANGED, 8006, 5);
  EXPECT_EQ(Column(2), (std::vector<std::string>{"等待下载"}));
  EXPECT_TRUE(page->Shared()->reload->isSet());
  page->Shared()->reload->reset();
  Send(UM_GAME_STATUS_CHANGED, 9999, 5);
  EXPECT_TRUE(page->Shared()->reload->isSet());
}

}  // namespace
}  // namespace downloaded_test

namespace downloaded_test {
namespace {

// A main frame with the page as its tab 3, on show.
class Frame : public MainFrame {
 public:
  explicit Frame(QWidget* page) : registration_(AppShell::kMainWindow, this) {
    for (const char* title : {"全部资源", "近期新增", "未下载"}) AddPage(new QWidget, QString::fromUtf8(title));
    AddPage(page, QStringLiteral("已下载"));
    Tabs()->setCurrentIndex(3);
  }

 private:
  ShellRegistration registration_;
};

TEST_F(downloaded_page_view, TheSelectionSummaryGoesToTheMainWindowOnActivationAndOnEveryLoad) {
  Insert({{1, "a", 1, 1024, 3}, {2, "b", 1, 2048, 2}, {3, "c", 1, 512, 1}});
  Make();
  CDownOkGameDlg* raw = page.release();
  Frame frame(raw);  // the frame owns the page from here on
  page.reset(raw);
  HandOver();
  Select({RowOf(1), RowOf(2)});
  Send(UM_PAGE_ACTIVATED);
  EXPECT_EQ(frame.SelectionLine()->text().toStdString(), "选中：2|3.00MB");
  frame.SelectionLine()->clear();
  ASSERT_EQ(db->Execute("DELETE FROM tGameList WHERE gid=2"), 1);
  HandOver();  // the summary of what was selected, then of what is selected again
  EXPECT_EQ(frame.SelectionLine()->text().toStdString(), "选中：1|1.00MB");
  EXPECT_EQ(SelectedGids(), (std::vector<uint32_t>{1}));
  page.release();  // the frame deletes it
}

}  // namespace
}  // namespace downloaded_test
