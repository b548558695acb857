// The task list's rows without a manager: texts, icons, shown columns, the order and the
// type-ahead, and the context menu's greying.
#include <gtest/gtest.h>

#include <map>

#include <QMenu>

#include "kestrix/ui/pages/downloading/download_rows.h"
#include "kestrix/ui/pages/downloading/task_menu.h"

namespace {

kcore::TaskProgress Copy(uint32_t gid, uint32_t state, std::u16string_view name = u"游戏") {
  kcore::TaskProgress p{};
  p.gameId = gid;
  p.state = state;
  kcore::SetWideField(p.name, name);
  return p;
}

DownloadRows RowsOf(std::initializer_list<std::pair<uint32_t, std::u16string_view>> games) {
  std::vector<kcore::TaskProgress> copies;
  for (const auto& [gid, name] : games) copies.push_back(Copy(gid, 0, name));
  return BuildDownloadRows(copies, {}, {});
}

TEST(downloading_page_rows, StateTextAndIcon) {
  struct Case {
    uint32_t state;
    std::u16string text;
    int image;
  };
  const Case cases[] = {
      {0, u"等待下载", 5},  {1, u"下载索引", 2},   {2, u"正在对比", 2},   {3, u"正在下载", 2},
      {4, u"更新文件", 2},  {5, u"即将完成", 2},   {6, u"更新文件", 2},   {7, u"暂停下载", 6},
      {8, u"等待对比", 2},  {9, u"正在对比", 2},   {10, u"提交合并", 2},  {11, u"未知", 8},
      {12, u"未知", 8},     {13, u"正在删除", 4},  {0xFE000000, u"下载错误", 8},
      {0xFF000000, u"下载完成", 1},                {99, u"未知", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    const DownloadRow row = BuildDownloadRow(Copy(8006, c.state), 0);
    EXPECT_EQ(row.texts[2], c.text);
    EXPECT_EQ(row.state, c.state);
    // The icon follows the state read back from the word, as the list draws it.
    EXPECT_EQ(RowImage(DisplayState(row)), c.image);
  }
  // The words shared by two states read back as the first of them.
  EXPECT_EQ(DisplayState(BuildDownloadRow(Copy(1, 6), 0)), 4u);
  EXPECT_EQ(DisplayState(BuildDownloadRow(Copy(1, 9), 0)), 2u);
}

TEST(downloading_page_rows, ColumnTexts) {
  kcore::TaskProgress p = Copy(8006, 3, u"绝地求生");
  p.percentF = 45.678f;
  p.bytesToUpdate = 3 * 1048576 + 524288;  // 3.5 MB
  p.totalBytes = 10 * 1048576;
  p.bytesTransferred = 12 * 1048576;  // more than the total: the distance is shown
  p.speed = 1536;
  p.connections = 7;
  p.timeLeft = 3725000;
  p.clickCount = 321;
  kcore::SetWideField(p.downloadPath, u"D:\\mydepot\\8006");
  const DownloadRow row = BuildDownloadRow(p, 4096);
  const std::array<std::u16string, kDownloadColumnCount> want{
      u"8006", u"绝地求生", u"正在下载", u"45.68%", u"3.50", u"2.00", u"1.50", u"7", u"D:\\mydepot\\8006",
      u"01:02:05", u"321"};
  EXPECT_EQ(row.texts, want);
  EXPECT_EQ(row.sizeKb, 4096u);
  EXPECT_EQ(RowGameId(row), 8006u);

  // A default row: "--" everywhere but the last column.
  const DownloadRow empty;
  EXPECT_EQ(empty.texts[0], u"--");
  EXPECT_EQ(empty.texts[9], u"--");
  EXPECT_EQ(empty.texts[10], u"");
}

TEST(downloading_page_rows, TimeLeftAndPercent) {
  struct Case {
    uint32_t ms;
    uint32_t speed;
    const char16_t* text;
  };
  const Case cases[] = {
      {3725000, 0, u"--:--:--"},      {3725000, 1, u"01:02:05"},  {360000000, 10, u"100:00:00"},
      {999, 10, u"00:00:00"},         {0xFFFFFFFF, 1, u"1193:02:47"},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeLeftText(c.ms, c.speed), c.text) << c.ms;

  struct PercentCase {
    uint32_t state;
    float percent;
    const char16_t* text;
  };
  const PercentCase percents[] = {
      {5, 12.5f, u"100.00%"}, {0xFF000000, 0.0f, u"100.00%"}, {3, 12.5f, u"12.50%"}, {4, 99.999f, u"100.00%"},
      {6, 0.0f, u"0.00%"},
  };
  for (const PercentCase& c : percents) {
    kcore::TaskProgress p = Copy(1, c.state);
    p.percentF = c.percent;
    EXPECT_EQ(BuildDownloadRow(p, 0).texts[3], c.text) << c.state;
  }
}

TEST(downloading_page_rows, ShownColumns) {
  for (uint32_t state : {0u, 1u, 4u, 7u, 0xFE000000u, 14u}) {
    for (int column = 0; column < kDownloadColumnCount; ++column)
      EXPECT_EQ(ColumnShown(state, column), column <= 3 || column == 10) << state << " " << column;
  }
  for (int column = 0; column < kDownloadColumnCount; ++column) EXPECT_TRUE(ColumnShown(3, column));
  EXPECT_FALSE(ColumnShown(3, 11));
}

// Each row's task properties as the manager would give them; a missing id has no task.
struct Props {
  bool operator()(uint32_t gid, kcore::TaskProp* out) const {
    auto it = props.find(gid);
    if (it == props.end()) return false;
    *out = it->second;
    return true;
  }
  void Set(uint32_t gid, uint32_t state, uint32_t priority, uint32_t clicks, uint32_t sizeKb = 0) {
    kcore::TaskProp p{};
    p.gameId = gid;
    p.stateMirror = state;
    p.priority = priority;
    p.clickCount = clicks;
    p.size = sizeKb;
    props[gid] = p;
  }
  std::map<uint32_t, kcore::TaskProp> props;
};

std::vector<uint32_t> IdsOf(const DownloadRows& rows) {
  std::vector<uint32_t> ids;
  for (const auto& row : rows) ids.push_back(RowGameId(*row));
  return ids;
}

TEST(downloading_page_order, GroupsThenPriorityThenPopularity) {
  struct Case {
    const char* name;
    std::vector<std::array<uint32_t, 4>> tasks;  // gid, state, priority, clicks; state 99: no task
    std::vector<uint32_t> order;
  };
  const Case cases[] = {
      {"a running task before a waiting one", {{1, 0, 9, 900}, {2, 3, 1, 1}}, {2, 1}},
      {"groups: other, index, paused, waiting", {{1, 0, 1, 0}, {2, 7, 1, 0}, {3, 1, 1, 0}, {4, 0xFE000000, 1, 0}},
       {4, 3, 2, 1}},
      {"equal priority by popularity", {{1, 0, 1, 5}, {2, 0, 1, 50}, {3, 0, 1, 7}}, {2, 3, 1}},
      {"priority before popularity", {{1, 0, 1, 500}, {2, 0, 6, 5}}, {2, 1}},
      {"a row whose task is gone sorts last", {{1, 99, 0, 0}, {2, 0, 1, 0}, {3, 7, 1, 0}}, {3, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Props props;
    std::vector<kcore::TaskProgress> copies;
    for (const auto& t : c.tasks) {
      copies.push_back(Copy(t[0], t[1] == 99 ? 0 : t[1]));
      if (t[1] != 99) props.Set(t[0], t[1], t[2], t[3], 1000 + t[0]);
    }
    DownloadRows rows = BuildDownloadRows({}, copies, props);
    SortDownloadRows(rows, props);
    EXPECT_EQ(IdsOf(rows), c.order);
    for (const auto& row : rows) EXPECT_EQ(row->sizeKb, props.props.count(RowGameId(*row)) ? 1000 + RowGameId(*row) : 0);
  }
}

TEST(downloading_page_order, RunningCopiesComeBeforeTheOthersWhenBuilt) {
  const DownloadRows rows = BuildDownloadRows({Copy(5, 3), Copy(6, 3)}, {Copy(1, 0), Copy(2, 7)}, Props{});
  EXPECT_EQ(IdsOf(rows), (std::vector<uint32_t>{5, 6, 1, 2}));
}

TEST(downloading_page_rows, TypeAhead) {
  const DownloadRows rows = RowsOf({{3012, u"Alpha"}, {44, u"Beta012"}, {8120, u"Gamma"}, {7, u"PUBG Lite"}});
  struct Case {
    const char16_t* text;
    int start;
    int found;
  };
  const Case cases[] = {
      {u"12", 0, 0},     // a number: the id 3012 contains it
      {u"12", 1, 1},     // from row 1: the name Beta012 contains it
      {u"12", 2, 2},     // id 8120
      {u"012", 0, 1},    // no number: names only, so 3012's id is not looked at
      {u"7", 0, 3},      // one digit is a number
      {u"07", 0, -1},    // "07" is no number and no name holds it
      {u" 81 ", 0, -1},  // a number with blanks, but the id must hold the text as typed
      {u"pubg", 0, 3},   // names are compared in lower case
      {u"LITE", 0, 3},
      {u"gamma", 3, 2},  // wraps around from the last row
      {u"", 0, -1},
      {u"zzz", 0, -1},
      {u"alpha", 99, 0},  // a start outside the rows begins at 0
  };
  for (const Case& c : cases) EXPECT_EQ(FindDownloadRow(rows, c.text, c.start), c.found) << c.start;
  EXPECT_EQ(FindDownloadRow({}, u"1", 0), -1);
}

TEST(downloading_page_menu, Greying) {
  struct Case {
    const char* name;
    std::vector<uint32_t> states;
    TaskMenuState want;  // resume, pause, remove, top
  };
  const Case cases[] = {
      {"nothing selected", {}, {false, false, false, false}},
      {"only running tasks", {3, 1, 2}, {false, true, true, false}},
      {"a waiting task", {0}, {false, false, true, true}},
      {"a paused task", {7}, {true, false, true, false}},
      {"updating files is not pausable", {4, 5, 6}, {false, false, true, false}},
      {"failed and finished are pausable", {0xFE000000}, {false, true, true, false}},
      {"a mixed selection", {0, 7, 10}, {true, true, true, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(TaskMenuEnables(c.states), c.want) << c.name;

  const std::unique_ptr<QMenu> menu = BuildTaskMenu({false, true, true, false}, nullptr);
  std::vector<std::pair<QString, bool>> items;
  for (QAction* a : menu->actions()) items.emplace_back(a->text(), a->isEnabled());
  EXPECT_EQ(items, (std::vector<std::pair<QString, bool>>{
                       {"继续下载", false}, {"暂停下载", true}, {"删除任务", true}, {"置顶任务", false}}));
  EXPECT_EQ(menu->actions()[0]->data().toInt(), kCmdResumeTasks);
  EXPECT_EQ(menu->actions()[3]->data().toInt(), kCmdTopTasks);
}

}  // namespace
