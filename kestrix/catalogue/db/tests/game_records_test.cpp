/*
 * Checks how game rows are updated, reset and read back, against a small seeded database in
 * temporary folders. The fixture seeds six games in different states and installs a recording
 * sink, so a test can compare the row, the posted status changes and the captured log after one
 * call. Several tests change rows as they go, so their later expectations depend on the earlier
 * steps. The last test needs no database and covers the fixed-size text copy alone.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/records/game_status_sink.h"
#include "kestrix/common/tests/log_capture.h"
#include "kestrix/common/wide_text.h"
#include "platform/tests/test_dir.h"

namespace {

// Keeps posts in order as "(gid,status)" texts, so a case can compare the whole sequence,
// including an empty one.
struct RecordingSink : IGameStatusSink {
  void Post(uint32_t gid, uint32_t status) override { posted.push_back(fmt::format("({},{})", gid, status)); }
  std::vector<std::string> posted;
};

// A database with a few games: 1 and 2 downloaded, 3 downloading, 4 queued without a folder,
// 5 being deleted, 6 only in the catalogue.
class GameRecordsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(db.Open(), 0);
    const char* rows[] = {
        "(1,'One',1,100,'/g/one/','one.exe','Alias1',5,5,11,1000,900,'t1','c1')",
        "(2,'Two',3,200,'/g/two/','two.exe','',6,5,22,2000,1900,'t2','c2')",
        "(3,'Three',2,300,'/g/three/','','',7,0,33,0,0,'t3','')",
        "(4,'Four',5,400,'','','',8,0,44,0,0,'','')",
        "(5,'Five',7,500,'/g/five/','','',9,9,55,0,0,'','')",
        "(6,'Six',0,600,NULL,'','',10,0,66,0,0,'','')",
    };
    for (const char* r : rows)
      ASSERT_EQ(db.Execute(std::string("insert into tGameList(GID,gname,status,gsize,gsvrpath,grungame,galias,idcver,"
                                       "svrver,idcclick,gupdatetime,gfirstdowntime,torrent,gconfig) values") + r),
                1);
    SetGameStatusSink(sink);
  }
  // The sink is set through a free function and not on `db`, so it has to be cleared before the
  // next test.
  void TearDown() override { SetGameStatusSink(nullptr); }

  int intOf(const std::string& sql) { return db.QueryInt(sql); }
  // Expects exactly one row with a text in its first column; no row, several rows or a failed
  // query give "<no row>". Callers join numbers with || so that the result is text.
  std::string textOf(const std::string& sql) {
    std::vector<std::shared_ptr<DbRow>> rows;
    std::vector<std::string> columns;
    if (db.Query(sql, rows, &columns) != 1) return "<no row>";
    return rows[0]->at(columns[0]).Cast<std::string>();
  }

  // Declared before `db`, so the folders are removed after the database object is destroyed.
  platform_test::TestDir data, legacy;
  LocalGameDb db{{data.path(), legacy.path(), ""}};
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

// The cases share one database but touch different games. A missing id succeeds without a post,
// while setting the status a game already has still posts. An absent path, a zero svrver or a time
// of 0 or below leaves its column alone: game 2 keeps 5 and 2000 although -5 was passed. The last
// path holds single and doubled quotes, which must come back unchanged.
TEST_F(GameRecordsTest, UpdateGameStatusWritesAndAnnounces) {
  struct Case {
    const char* what;
    uint32_t gid;
    int32_t status;
    std::optional<std::u16string> path;
    uint32_t svrver;
    int32_t gupdatetime;
    std::vector<std::string> posted;
    const char* row;  // status|svrver|gupdatetime|gsvrpath afterwards
  } const cases[] = {
      {"missing id", 99, 5, std::nullopt, 0, 0, {}, "<no row>"},
      {"already at that status", 3, 2, std::nullopt, 0, 0, {"(3,2)"}, "2|0|0|/g/three/"},
      {"zero svrver and time leave them", 2, 6, std::nullopt, 0, -5, {"(2,6)"}, "6|5|2000|/g/two/"},
      {"download done", 4, 1, u"/g/O'Neil ''4''/", 8, 4000, {"(4,1)"}, "1|8|4000|/g/O'Neil ''4''/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sink->posted.clear();
    EXPECT_TRUE(db.UpdateGameStatus(c.gid, c.status, c.path, c.svrver, c.gupdatetime));
    EXPECT_EQ(sink->posted, c.posted);
    EXPECT_EQ(textOf(fmt::format("select status||'|'||svrver||'|'||gupdatetime||'|'||gsvrpath from tGameList "
                                 "where gid={}",
                                 c.gid)),
              c.row);
  }
}

TEST_F(GameRecordsTest, UpdateGameStatusFailsAfterThreeTriesAndPostsNothing) {
  LogCapture log;
  // Without the table each attempt fails, and the error lines in the log count the attempts.
  ASSERT_GE(db.Execute("drop table tGameList"), 0);
  EXPECT_FALSE(db.UpdateGameStatus(1, 5));
  EXPECT_TRUE(sink->posted.empty());
  std::string text = log.text();
  int tries = 0;
  for (auto at = text.find("execute sql error:"); at != std::string::npos; at = text.find("execute sql error:", at + 1))
    ++tries;
  EXPECT_EQ(tries, 3);

  SetGameStatusSink(nullptr);
  db.Close();  // a closed database changes nothing and reports success, as before
  EXPECT_TRUE(db.UpdateGameStatus(1, 5));
}

// All rows start at 9, so a 9 afterwards means untouched. With a folder, equal versions give 1 (5
// and 5) and different ones give 3 (6 against 5, or against 0). An empty folder with svrver 0
// gives 0, a NULL folder leaves the row alone, and the unknown id 99 does no harm. Unlike
// UpdateGameStatus, nothing is posted.
TEST_F(GameRecordsTest, RecomputeGameStatusFromVersionsAndFolder) {
  ASSERT_GT(db.Execute("insert into tGameList(GID,gname,status,idcver,svrver,gsvrpath) values"
                       "(11,'a',9,5,5,'/p'),(12,'b',9,6,5,'/p'),(13,'c',9,6,0,''),(14,'d',9,6,0,'/p'),"
                       "(15,'e',9,5,5,NULL)"),
            0);
  EXPECT_TRUE(db.RecomputeGameStatus({11, 12, 13, 14, 15, 99}));
  const std::pair<int, int> want[] = {{11, 1}, {12, 3}, {13, 0}, {14, 3}, {15, 9}};
  for (auto [gid, status] : want)
    EXPECT_EQ(intOf(fmt::format("select status from tGameList where gid={}", gid)), status) << gid;
  EXPECT_TRUE(sink->posted.empty());
}

TEST_F(GameRecordsTest, ResetGamesInDbChecksOnlyAReset) {
  {
    LogCapture log;
    EXPECT_TRUE(db.ResetGamesInDb({1, 2}, 7, 1, false));
    EXPECT_EQ(log.text(), "");
    // Reads as status 7, cleardir 1, svrver 0 and the folder: svrver is zeroed even though the
    // last argument is false, and the folder survives.
    EXPECT_EQ(textOf("select group_concat(status||cleardir||svrver||gsvrpath) from tGameList where gid in (1,2)"),
              "710/g/one/,710/g/two/");
  }
  LogCapture log;
  // With true as last argument the folder is emptied too. Moving to status 0 also triggers the
  // logged check, which lists the ids in ascending order although they were given as 2, 1.
  EXPECT_TRUE(db.ResetGamesInDb({2, 1}, 0, 0, true));
  EXPECT_TRUE(log.has("info 在DB中删除游戏成功,gids=1,2,")) << log.text();
  EXPECT_EQ(textOf("select group_concat(status||cleardir||svrver||'['||gsvrpath||']') from tGameList where gid in "
                   "(1,2)"),
            "000[],000[]");
  EXPECT_TRUE(db.ResetGamesInDb({}, 0, 0, true));

  // One line per check: the games now at 0, or, when there are none, the games that are not.
  struct Case {
    std::set<uint32_t> ids;
    const char* log;
  } const checks[] = {
      {{3, 99}, "info 在DB中删除游戏成功,gids=3,\n"},
      {{98, 99}, "info 在DB中删除游戏失败,gids=98,99,\n"},
  };
  for (const auto& c : checks) {
    LogCapture one;
    EXPECT_TRUE(db.ResetGamesInDb(c.ids, 0, 0, false));
    EXPECT_EQ(one.text(), c.log);
  }
}

// An empty id set has no common outcome: depending on the method it is a logged SQL error, a quiet
// false, a success that leaves the caller's list alone, or a cleared list. Callers that may pass
// an empty set must know which one they get.
TEST_F(GameRecordsTest, EmptySets) {
  LogCapture log;
  std::vector<LocalGameRecord> games;
  EXPECT_FALSE(db.GetLocalGamesById({}, games));  // "... gid in )" is no SQL
  EXPECT_NE(log.text().find("execute sql error:"), std::string::npos);

  LogCapture quiet;
  std::map<uint32_t, GameTaskInfo> infos;
  EXPECT_FALSE(db.GetGameTaskInfos({}, infos));  // "in ()" is SQL, and matches nothing
  std::vector<uint32_t> ids{42};
  EXPECT_TRUE(db.GetGameIdsByStatus(ids, {}));
  EXPECT_EQ(ids, std::vector<uint32_t>{42});
  std::vector<std::shared_ptr<dbformat>> records{std::make_shared<dbformat>()};
  db.GetGameRecords({}, records);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(quiet.text(), "");
}

TEST_F(GameRecordsTest, TaskInfos) {
  GameTaskInfo info;
  // Has no counterpart in the loaded columns, so it shows that a load fills fields in place and
  // does not reset the record.
  info.reservedText1 = u"kept";
  ASSERT_TRUE(db.GetGameTaskInfo(info, 2));
  EXPECT_EQ(info.gname, u"Two");
  EXPECT_EQ(info.gsvrpath, u"/g/two/");
  EXPECT_EQ(info.reservedText1, u"kept");
  EXPECT_EQ(std::tie(info.idcver, info.gsize, info.status, info.gfirstdowntime, info.gupdatetime, info.idcclick),
            std::make_tuple(6, 200, 3, 1900, 2000, 22));
  EXPECT_EQ(info.torrent, u"t2");

  GameTaskInfo before = info;
  EXPECT_FALSE(db.GetGameTaskInfo(info, 99));
  EXPECT_EQ(info.gname, before.gname);

  std::map<uint32_t, GameTaskInfo> infos;
  infos[1].gname = u"earlier";
  ASSERT_TRUE(db.GetGameTaskInfos({1, 3, 99}, infos));
  // Id 99 has no row and gets no entry in the map.
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[1].gname, u"earlier");  // an id already present keeps its record
  EXPECT_EQ(infos[3].gname, u"Three");

  // A column of another kind fails the query and leaves the caller's record as it was.
  ASSERT_EQ(db.Execute("update tGameList set idcver='six' where gid=2"), 1);
  LogCapture log;
  before = info;
  EXPECT_FALSE(db.GetGameTaskInfo(info, 2));
  EXPECT_EQ(std::tie(info.gname, info.idcver), std::tie(before.gname, before.idcver));
  std::map<uint32_t, GameTaskInfo> none;
  EXPECT_FALSE(db.GetGameTaskInfos({2}, none));
  EXPECT_NE(log.text().find("warn"), std::string::npos) << log.text();
}

std::string gidsOf(const std::vector<LocalGameRecord>& games) {
  std::string out;
  for (const auto& g : games) out += fmt::format("{}{}", out.empty() ? "" : ",", g.gid);
  return out;
}

TEST_F(GameRecordsTest, LocalGameLists) {
  std::vector<LocalGameRecord> games;
  ASSERT_TRUE(db.GetLocalGames(games, false));
  // Games 3, 4 and 6, at status 2, 5 and 0, are left out.
  EXPECT_EQ(gidsOf(games), "1,2,5");
  const LocalGameRecord& one = games[0];
  EXPECT_EQ(one.gname, u"One");
  EXPECT_EQ(one.galias, u"Alias1");
  EXPECT_EQ(one.grungame, u"one.exe");
  EXPECT_EQ(one.idcclickText, u"11");
  EXPECT_EQ(one.serverClickText, u"0");
  EXPECT_EQ(std::tie(one.status, one.gsize, one.gupdatetime, one.gfirstdowntime),
            std::make_tuple(1u, 100u, 1000u, 900u));

  // cleardir alone does not bring game 3 in while it is at status 2. Once it is at 7 as well, the
  // call with true lists it, between 2 and 5.
  ASSERT_EQ(db.Execute("update tGameList set cleardir=1 where gid=3"), 1);
  ASSERT_TRUE(db.GetLocalGames(games, true));  // appended
  EXPECT_EQ(gidsOf(games), "1,2,5,1,2,5");
  ASSERT_EQ(db.Execute("update tGameList set status=7,svrver=0 where gid=3"), 1);
  games.clear();
  ASSERT_TRUE(db.GetLocalGames(games, true));
  EXPECT_EQ(gidsOf(games), "1,2,3,5");
  EXPECT_TRUE(games[2].cleardir);

  games.clear();
  // Game 4 has an empty folder and game 6 a NULL one; both are dropped.
  ASSERT_TRUE(db.GetLocalGamesById({6, 4, 2, 1}, games));  // only games with a folder
  EXPECT_EQ(gidsOf(games), "1,2");

  games.clear();
  ASSERT_TRUE(db.GetGamesByStatus(games, {2, 3, 5, 6}));
  EXPECT_EQ(gidsOf(games), "2,4");  // 3 is being deleted by now
  EXPECT_EQ(games[1].gname, u"Four");

  std::vector<uint32_t> ids{42};
  // Appends to the list: 42 stays in front, then game 1 at status 1 and game 4 at status 5.
  ASSERT_TRUE(db.GetGameIdsByStatus(ids, {5, 1}));
  EXPECT_EQ(ids, (std::vector<uint32_t>{42, 1, 4}));

  // Unlike the id list above, this one is replaced, so the pair {7, 7} disappears. Games 2 and 4,
  // at status 3 and 5, both come back with 1 as second value.
  std::vector<std::pair<uint32_t, uint32_t>> active{{7, 7}};
  ASSERT_TRUE(db.GetActiveGameIds(active));
  EXPECT_EQ(active, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 1}, {4, 1}}));
}

TEST_F(GameRecordsTest, GameRecordsCutLongTexts) {
  const std::string longTorrent(1023, 'T');
  ASSERT_EQ(db.Execute("update tGameList set torrent='" + longTorrent + "',gmemo='备注',autoupdate=0 where gid=2"), 1);
  std::vector<std::shared_ptr<dbformat>> records;
  // Records come back by ascending gid, not in the order asked, and id 99 yields none; game 2 is
  // therefore records[1].
  db.GetGameRecords({2, 1, 99}, records);
  ASSERT_EQ(records.size(), 2u);
  const dbformat& two = *records[1];
  EXPECT_EQ(two.gid, 2u);
  EXPECT_EQ(DbFormatText(two.torrent), Utf8ToWide(longTorrent.substr(0, 259)));
  EXPECT_EQ(DbFormatText(two.gmemo), u"备注");
  EXPECT_EQ(DbFormatText(two.gsvrpath), u"/g/two/");
  EXPECT_EQ(DbFormatText(two.gconfig), u"c2");
  EXPECT_EQ(DbFormatText(two.CID), u"");
  // The final 0 is idcclick: this record does not carry the 22 stored in the row, which
  // GetGameTaskInfo does return.
  EXPECT_EQ(std::tie(two.gsize, two.status, two.idcver, two.svrver, two.autoupdate, two.gupdatetime,
                     two.gfirstdowntime, two.idcclick),
            std::make_tuple(200u, 3u, 6u, 5u, 0u, 2000u, 1900u, 0u));
  EXPECT_EQ(records[0]->autoupdate, 1u);
}

// A field takes 259 UTF-16 units of text. Here 258 letters plus a pair make 260; cutting at 259
// would leave half a pair, so the whole pair is dropped and the copy returns false. Exactly 259
// units fit and return true.
TEST(DbFormatText, CutNeverSplitsASurrogatePair) {
  dbformat r{};
  std::u16string text(258, u'a');
  text += u"\U0001F600";  // units 258 and 259: the pair does not fit
  EXPECT_FALSE(CopyDbFormatText(r.gname, text));
  EXPECT_EQ(DbFormatText(r.gname), std::u16string(258, u'a'));
  EXPECT_TRUE(CopyDbFormatText(r.gname, std::u16string(259, u'b')));
  EXPECT_EQ(DbFormatText(r.gname).size(), 259u);
}

}  // namespace
