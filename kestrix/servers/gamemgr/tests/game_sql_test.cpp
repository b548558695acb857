// The game-menu manager's statements as texts: the click record's flag, quoting, the click
// query's split, and the server address integers.
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "kestrix/common/wide_text.h"
#include "kestrix/servers/gamemgr/game_sql.h"
#include "kestrix/servers/gamemgr/trov_game_mgr_srv.h"

using namespace kestrix;

// Compares built SQL and address conversions with fixed expected values, so no database or server
// has to run. The builders are pure text functions here: a record or gid list goes in, and the
// exact statement comes out, down to spaces and closing semicolons. The tests share no state and
// may run in any order. A deliberate change to a statement's wording must be made in the expected
// text too.
TEST(GameSql, ClickFlagIsTheDigestOfHalfTheWideKey) {
  EXPECT_EQ(LocalClickFlag(123, 1700000000), "d72f7cc091ce7c2e80eb2ee52d7a95b6");
  EXPECT_EQ(BuildLocalClickSql(123, 1700000000),
            "insert or ignore into tLocalClicks(GID,clicks,flag, updatetime) values(123,'1700000000,0',"
            "'d72f7cc091ce7c2e80eb2ee52d7a95b6',1700000000)");
}

// Each text field carries a quote in a different place: inside, near the end, last, first or twice
// in a row. gparameter stays empty from the zeroed record and must still come out as ''.
TEST(GameSql, EveryTextValueHasItsQuotesDoubled) {
  dbformat g{};
  g.gid = 8007;
  CopyDbFormatText(g.gname, u"O'Brien");
  CopyDbFormatText(g.gsvrpath, u"D:\\mydepot\\O'Brien\\");
  CopyDbFormatText(g.grungame, u"run'.exe");
  CopyDbFormatText(g.galias, u"ob'");
  CopyDbFormatText(g.gprogress, u"'p");
  CopyDbFormatText(g.gconfig, u"c''");
  g.svrver = 5;
  g.gsize = 4096;
  g.gfirstdowntime = 1600000000;
  g.gupdatetime = 1700000000;
  EXPECT_EQ(BuildGameInsertSql(g),
            "INSERT INTO tGameList (GID, gname, downpath, downver, gfirstdowntime, gupdatetime, gsize, gparameter, "
            "grungame, autoupdate) VALUES(8007,'O''Brien','D:\\mydepot\\O''Brien\\',5,1600000000,1700000000,4096,'',"
            "'run''.exe',0);");
  EXPECT_EQ(BuildGameUpdateSql(g),
            "UPDATE tGameList SET gname='O''Brien',downpath='D:\\mydepot\\O''Brien\\',downver=5,"
            "gfirstdowntime=1600000000,gupdatetime=1700000000,gsize=4096,gparameter='',grungame='run''.exe' "
            "WHERE gid=8007;");
  // The value c'' has two quotes, which become four; with the enclosing pair that reads 'c'''''.
  // Likewise 'p becomes '''p'.
  EXPECT_EQ(BuildGameExtrasSql(g), "UPDATE tGameList SET galias='ob''',gprogress='''p',gconfig='c''''' WHERE gid=8007;");
  EXPECT_EQ(BuildDownPathSql(8007, u"E:\\it's"), "UPDATE tGameList SET downpath='E:\\it''s' WHERE gid=8007");
  const std::string upsert = BuildGameUpsertSql(g);
  EXPECT_NE(upsert.find("VALUES(8007,'O''Brien','D:\\mydepot\\O''Brien\\',5,"), std::string::npos);
  EXPECT_NE(upsert.find("ON CONFLICT (GID) DO UPDATE SET gname='O''Brien',downpath='D:\\mydepot\\O''Brien\\',downver=5,"
                        "gfirstdowntime=1600000000,gupdatetime=1700000000, gsize=4096,"),
            std::string::npos);
  EXPECT_TRUE(upsert.ends_with("grungame='run''.exe' WHERE gid=8007;"));
}

// No gids must give no statement at all, rather than one with an empty list.
TEST(GameSql, ClickQueriesAreSplitToFitOnePackageEach) {
  EXPECT_TRUE(BuildSvrClickQueries({}).empty());
  EXPECT_EQ(BuildSvrClickQueries({5, 7}), std::vector<std::string>{"select GID,svrclick2 from tGameList where GID in (5,7)"});
  struct Case {
    uint32_t first;
    size_t count;
    size_t statements;
  };
  // 5,000 seven-digit gids need two statements, 7,000 ten-digit ones three; 9,000 short ones
  // two, for the rows their reply may carry.
  for (const Case& k : {Case{1000000, 5000, 2}, Case{4000000000u, 7000, 3}, Case{1, 9000, 2}}) {
    std::list<uint32_t> gids;
    for (size_t i = 0; i < k.count; ++i) gids.push_back(uint32_t(k.first + i));
    const auto statements = BuildSvrClickQueries(gids);
    EXPECT_EQ(statements.size(), k.statements) << k.first;
    std::string all;
    for (const auto& s : statements) {
      EXPECT_LE(s.size(), kMaxStatementUnits);
      // These two are ASSERTs because the cut below relies on them: the prefix is 50 characters
      // long and the bracket one more, so size minus 51 cannot wrap. For (5,7) the size is 54 and
      // the cut yields 5,7.
      ASSERT_TRUE(s.starts_with("select GID,svrclick2 from tGameList where GID in ("));
      ASSERT_TRUE(s.ends_with(")"));
      all += s.substr(50, s.size() - 51) + ",";
    }
    // Joining the pieces again shows that no gid is lost, repeated or reordered where one
    // statement ends and the next begins.
    std::string expected;
    for (uint32_t g : gids) expected += std::to_string(g) + ",";
    EXPECT_EQ(all, expected);
  }
}

TEST(GameSql, ServerAddressesAreTheStoredBytesReadAsAnInteger) {
  EXPECT_EQ(ServerAddressValue("127.0.0.2"), 33554559u);
  EXPECT_EQ(ServerAddressValue("127.0.0.3"), 50331775u);
  EXPECT_EQ(ServerAddressValue("192.168.1.10"), 167880896u);
  EXPECT_EQ(ServerAddressText(33554559u), "127.0.0.2");
  EXPECT_EQ(ServerAddressValue("no address"), 0u);
}
