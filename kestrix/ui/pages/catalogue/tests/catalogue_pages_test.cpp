#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include <QHeaderView>
#include <QLabel>
#include <QMenu>

#include "kestrix/ui/kit/search_edit.h"
#include "kestrix/ui/pages/catalogue/recent_page.h"
#include "kestrix/ui/pages/catalogue/undownloaded_page.h"
#include "kestrix/ui/pages/frame/game_list_view.h"
#include "kestrix/ui/pages/frame/tests/page_test_kit.h"

namespace {

constexpr int64_t kNow = 1780000000;

struct Fixture {
  std::shared_ptr<TaskRecorder> tasks = std::make_shared<TaskRecorder>();
  DiskPrompter prompter{QStringLiteral("自动")};
  GamePageDeps Deps() {
    GamePageDeps d;
    d.tasks = tasks;
    d.setGameStatus = [](uint32_t, int32_t) { return true; };
    d.refreshCatalogue = [] {};
    d.now = [] { return kNow; };
    d.prompter = &prompter;
    return d;
  }
};

TEST(recent_page, ListsTheLastNinetyDaysNewestFirst) {
  Fixture f;
  CNewAddGameDlg page(f.Deps());
  const GameRows all = MakeRows({
      {.gid = 1, .idcdate = kNow - 7776000},      // exactly 90 days: listed
      {.gid = 2, .idcdate = kNow - 7776001},      // one second more: not
      {.gid = 3, .idcdate = kNow + 86400},        // in the future: listed
      {.gid = 4, .idcdate = 0},                   // never set: not
      {.gid = 5, .idcdate = kNow - 10},
      {.gid = 6, .idcdate = INT32_MIN},           // far past: no 32-bit wrap into the future
  });
  page.SetAllGames(all);
  DrainPosts();
  EXPECT_EQ(ShownGids(page), (std::vector<uint32_t>{3, 5, 1}));  // column 4 (added) descending
  EXPECT_FALSE(page.List()->horizontalHeader()->isSortIndicatorShown());
  for (const auto& row : page.Full())
    for (const auto& given : all) EXPECT_NE(row.get(), given.get());  // copies of its own
  EXPECT_EQ(page.CountLabel()->text(), QStringLiteral("3个(3.00MB)"));
}

TEST(recent_page, SelectionAndSearchSurviveTheNextHandOver) {
  Fixture f;
  CNewAddGameDlg page(f.Deps());
  const std::vector<RowSpec> specs{{.gid = 1, .name = u"绝地求生", .idcdate = kNow - 1},
                                   {.gid = 2, .name = u"英雄联盟", .idcdate = kNow - 2},
                                   {.gid = 3, .name = u"绝地反击", .idcdate = kNow - 3}};
  page.SetAllGames(MakeRows(specs));
  DrainPosts();
  page.SearchBox()->setText(QStringLiteral("jd"));
  DrainPosts();
  SelectGids(page, {3});
  page.SetAllGames(MakeRows(specs));
  DrainPosts();
  EXPECT_EQ(ShownGids(page), (std::vector<uint32_t>{1, 3}));
  ASSERT_EQ(page.SelectedShownRows(), (std::vector<int>{1}));
}

TEST(undownloaded_page, ExcludesOnlyDownloaded) {
  Fixture f;
  CUnDownGameDlg page(f.Deps());
  std::vector<RowSpec> specs;
  for (uint32_t status = 0; status <= 9; ++status)
    specs.push_back({.gid = 100 + status, .status = status, .idcuptime = 1700000000 - status});
  page.SetAllGames(MakeRows(specs));
  DrainPosts();
  // Status 1 (已下载) is the only one left out; unknown statuses (empty text) stay.
  EXPECT_EQ(ShownGids(page), (std::vector<uint32_t>{100, 102, 103, 104, 105, 106, 107, 108, 109}));
  // A game the all-games page shows as 未下载 although its status is 1 (no folder) is listed.
  auto noFolder = MakeRow({.gid = 7, .status = 0});
  page.SetAllGames({noFolder});
  DrainPosts();
  EXPECT_EQ(ShownGids(page), (std::vector<uint32_t>{7}));
}

TEST(undownloaded_page, WaitingAndNotDownloadedAreBothQueued) {
  Fixture f;
  CUnDownGameDlg page(f.Deps());
  page.SetAllGames(MakeRows({{.gid = 100, .status = 0}, {.gid = 200, .status = 5}, {.gid = 300, .status = 6}}));
  DrainPosts();
  SelectGids(page, {100, 200});
  page.RunCommand(kCmdDownloadGames);
  ASSERT_EQ(f.tasks->batches.size(), 1u);
  EXPECT_EQ(f.tasks->batches[0], (std::set<uint32_t>{100, 200}));
  // Only rows that are not 未下载: the menu greys the command.
  SelectGids(page, {200, 300});
  EXPECT_FALSE(page.BuildContextMenu()->actions()[0]->isEnabled());
}

}  // namespace
