/*
 * Checks the building, formatting, layouts and sorting of game rows, and the mapping between
 * status words and icon indexes. Row makes a row with just the fields the sort cases read, and
 * Names joins the row names so that an order can be compared as one string. The expected times
 * hold only when local time is eight hours ahead of UTC.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kestrix/ui/kit/game_list_row.h"
#include "kestrix/ui/kit/game_status_index.h"

namespace {

std::shared_ptr<GameListRow> Row(std::u16string gid, std::u16string name, std::u16string size = u"0",
                                 std::u16string click = u"0") {
  auto row = std::make_shared<GameListRow>();
  row->gidText = std::move(gid);
  row->gname = std::move(name);
  row->sizeText = std::move(size);
  row->idcclickText = std::move(click);
  return row;
}

std::u16string Names(const GameRows& rows) {
  std::u16string out;
  for (const auto& r : rows) out += r->gname;
  return out;
}

TEST(GameListRow, DefaultAndBuiltRows) {
  const GameListRow def;
  EXPECT_EQ(def.valid, 0);
  EXPECT_EQ(def.gname, u"--");
  EXPECT_EQ(def.galias, u"--");
  EXPECT_EQ(def.gsize, 0u);

  // Local time of a café in China (the tests run in TZ=CST-8).
  const GameListRow row = BuildGameListRow(8006, u"绝地求生", u"未下载", 1536, u"TslGame.exe", 0, 1700000000, 321,
                                           u"95%", u"PUBG");
  EXPECT_EQ(row.valid, 1);
  EXPECT_EQ(row.gidText, u"8006");
  EXPECT_EQ(row.sizeText, u"1.50");
  EXPECT_EQ(row.idcdateText, u"1970-01-01 08:00:00");
  // 1700000000 is 2023-11-14 22:13:20 UTC, eight hours behind the expected text.
  EXPECT_EQ(row.idcuptimeText, u"2023-11-15 06:13:20");
  EXPECT_EQ(row.idcclickText, u"321");
  EXPECT_EQ(row.galias, u"PUBG");
  // The id is printed as a signed 32-bit number: 3000000000 - 4294967296 = -1294967296.
  EXPECT_EQ(BuildGameListRow(3000000000u, u"", u"", 1, u"", 0, 0, -1, u"", u"").gidText, u"-1294967296");
  // 1 KB is about 0.00098 MB, which two decimals round to zero.
  EXPECT_EQ(BuildGameListRow(1, u"", u"", 1, u"", 0, 0, -1, u"", u"").sizeText, u"0.00");
  // Times the 32-bit local-time conversion refuses show "--".
  EXPECT_EQ(FormatLocalTime(-1), u"--");
  EXPECT_EQ(FormatLocalTime(2147471999), u"2038-01-19 07:59:59");
  EXPECT_EQ(FormatLocalTime(2147472000), u"--");
}

TEST(GameListRow, LayoutsNameTheFieldOfEachColumn) {
  EXPECT_EQ(AllGamesLayout().size(), 7u);
  EXPECT_EQ(RecentLayout().size(), 9u);
  EXPECT_EQ(AllGamesLayout()[4], RowField::IdcuptimeText);
  EXPECT_EQ(RecentLayout()[4], RowField::IdcdateText);
  EXPECT_EQ(RecentLayout()[6], RowField::Grungame);
  const GameListRow row = BuildGameListRow(7, u"n", u"s", 0, u"run", 0, 0, 0, u"memo", u"");
  EXPECT_EQ(FieldText(row, RecentLayout()[6]), u"run");
  EXPECT_EQ(FieldText(row, AllGamesLayout()[6]), u"memo");
}

TEST(GameListRow, SortTable) {
  struct Case {
    int column;  // of the all-games layout
    bool ascending;
    const char16_t* expected;
  } cases[] = {
      {0, true, u"cabd"},   // gid by leading integer: 9 < 10 < 10x < 800
      {0, false, u"dabc"},  // equal ids (10, 10x) keep their order
      {1, true, u"Babcd"},  // ordinal: "B" sorts before "a"
      {3, true, u"cdab"},   // size as a floating-point number
      {5, false, u"bcda"},  // popularity as a floating-point number
  };
  for (const Case& c : cases) {
    // The sizes put c (9.75) first, then d (10.25), a (10.5) and b (12); as text, "10.25" would
    // come before "9.75". The popularity "1e1" reads as 10, so descending gives b (30), c (10), d
    // (3), a (2).
    GameRows rows{Row(u"10", u"a", u"10.5", u"2"), Row(u"10x", u"b", u"12", u"30"), Row(u" 9", u"c", u"9.75", u"1e1"),
                  Row(u"800", u"d", u"10.25", u"3")};
    // Added only for the name case, so the expected strings of the other cases hold four names.
    if (c.column == 1) rows.push_back(Row(u"1", u"B"));
    SortGameListRows(rows, AllGamesLayout(), c.column, c.ascending);
    EXPECT_EQ(Names(rows), c.expected) << "column " << c.column << " ascending " << c.ascending;
  }
  GameRows rows{Row(u"2", u"x"), Row(u"1", u"y")};
  SortGameListRows(rows, AllGamesLayout(), 7, true);  // no such column: unchanged
  EXPECT_EQ(Names(rows), u"xy");
}

TEST(GameStatusIndex, WordsAndIconIndex) {
  EXPECT_EQ(FindGameStatusIndex(u"未下载"), 0);
  EXPECT_EQ(FindGameStatusIndex(u"正在删除"), 7);
  // The placeholder of a default row is no status word, so it gets the index of the unknown icon.
  EXPECT_EQ(FindGameStatusIndex(u"--"), 8);
  EXPECT_EQ(GetGameStatusText(1), u"已下载");
  EXPECT_EQ(GetGameStatusText(8), u"");
}

}  // namespace
