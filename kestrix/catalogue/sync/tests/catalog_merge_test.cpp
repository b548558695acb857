/*
 * Checks the catalogue merge against a game table: statement texts, quoting, the columns an update
 * keeps, failures, quit and the marks of the special games. Tests build games with game(), place
 * rows with seed(), run merge() and compare the table through column(), which joins rows with '|'.
 * merge() returns the number of games that failed, so 0 also stands for a run ended by quit.
 * Faults come from triggers and a page limit, so the merge meets real SQLite errors.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrix/catalogue/db/tests/game_db_fixture.h"
#include "kestrix/catalogue/sync/catalog_merge.h"
#include "kestrix/common/tests/log_capture.h"

using kestrix::CatalogGame;
using kestrix::CatalogueMap;

namespace {

CatalogGame game(uint32_t gid, uint32_t idcver = 1) {
  CatalogGame g;
  g.gid = gid;
  g.gname = u"game" + std::u16string(1, char16_t(u'0' + gid % 10));
  g.galias = u"alias";
  g.grungame = u"run.exe";
  g.gmemo = u"memo";
  g.gprogress = u"50%";
  g.torrent = u"tor";
  g.gconfig = u"cfg";
  g.gsize = 3000000000u;  // above INT32_MAX: written unsigned
  g.idcver = idcver;
  g.idcuptime = 1700000000;
  g.idcclick = 42;
  g.idcdate = 1600000000;
  return g;
}

class MergeTest : public GameDbTest {
 protected:
  int merge(const CatalogueMap& games) {
    return kestrix::MergeCatalogue(db, games, [this] { return quit; });
  }
  bool quit = false;
};

TEST(MergeStatements, TextsAsTheDatabaseLogQuotesThem) {
  CatalogGame g = game(7, 9);
  g.gname = u"it's";
  EXPECT_EQ(kestrix::MergeInsertStatement(g),
            "INSERT INTO tGameList (gid,gsize,autoupdate,gname,galias,gsvrpath,gclipath,grungame,idcver,svrver,idcuptime,"
            "gupdatetime,gmemo,gprogress,gprogress2,torrent,gconfig,idcclick,idcdate) VALUES (7,3000000000,0,'it''s',"
            "'alias','','','run.exe',9,0,1700000000,'0','memo','50%','50%','tor','cfg',42,1600000000);");
  // The update text leaves out status, autoupdate, svrver, both paths and gupdatetime, so the
  // local row keeps its own; gprogress goes to two columns, as in the insert.
  EXPECT_EQ(kestrix::MergeUpdateStatement(g),
            "UPDATE tGameList SET gname='it''s',galias='alias',grungame='run.exe',gmemo='memo',gsize=3000000000,idcver=9,"
            "idcuptime=1700000000,gprogress='50%',gprogress2='50%',torrent='tor',gconfig='cfg',idcclick=42,"
            "idcdate=1600000000 WHERE GID=7");
}

TEST_F(MergeTest, NewGameTakesTheTableDefaults) {
  ASSERT_EQ(merge({{7, game(7, 9)}}), 0);
  // gupdatetime is inserted as the text '0' and reads back as an integer through the column's
  // type. The insert does not name status, so its 0 is the table's default.
  EXPECT_EQ(column("SELECT status||','||autoupdate||','||svrver||','||typeof(gupdatetime)||gupdatetime||','||"
                   "gsvrpath||','||gclipath||','||idcver||','||gsize||','||idcclick||','||idcdate FROM tGameList"),
            "0,0,0,integer0,,,9,3000000000,42,1600000000");
  EXPECT_EQ(column("SELECT gprogress||'/'||gprogress2 FROM tGameList"), "50%/50%");
}

TEST_F(MergeTest, QuotesInEveryTextFieldAreStoredAsGiven) {
  CatalogGame g = game(5);
  g.gname = u"it's";
  g.galias = u"a''b";
  g.grungame = u"x'.exe";
  g.gmemo = u"'";
  g.gprogress = u"5'%";
  g.torrent = u"'''";
  g.gconfig = u"k='v'";
  const std::string expected = "it's|a''b|x'.exe|'|5'%|5'%|'''|k='v'";
  const std::string sql = "SELECT gname||'|'||galias||'|'||grungame||'|'||gmemo||'|'||gprogress||'|'||gprogress2"
                          "||'|'||torrent||'|'||gconfig FROM tGameList";
  ASSERT_EQ(merge({{5, g}}), 0);  // INSERT
  EXPECT_EQ(column(sql), expected);
  g.idcver = 2;
  ASSERT_EQ(merge({{5, g}}), 0);  // UPDATE
  // The same result after the second merge shows that quotes are doubled for the statement and not
  // in the stored value; a''b keeps its two.
  EXPECT_EQ(column(sql), expected);
}

// Status 1 turns to 3 when svrver differs from the new idcver, as 5 against 6 in row 1; the other
// rows keep their status.
TEST_F(MergeTest, UpdateKeepsLocalColumnsAndMarksChangedDownloads) {
  struct Row {
    uint32_t gid;
    int status;
    uint32_t svrver;
    uint32_t idcver;
    int expected;
  } rows[] = {
      {1, 1, 5, 6, 3},  // downloaded, catalogue moved on: update pending
      {2, 0, 5, 6, 0},  // not downloaded stays so
      {3, 1, 6, 6, 1},  // downloaded and current
      {4, 4, 5, 6, 4},
      {5, 2, 5, 6, 2},
      {6, 5, 5, 6, 5},  // queued and paused downloads fetch the new version anyway
      {7, 6, 5, 6, 6},
  };
  CatalogueMap games;
  for (const Row& r : rows) {
    seed(r.gid, r.status, r.svrver, "D:\\g\\" + std::to_string(r.gid));
    games[r.gid] = game(r.gid, r.idcver);
  }
  ASSERT_EQ(merge(games), 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.gid);
    EXPECT_EQ(column(fmt::format("SELECT status FROM tGameList WHERE gid={}", r.gid)), std::to_string(r.expected));
    // An insert would write empty paths and 0 for autoupdate and gupdatetime, so finding C:\c, 1
    // and 77 shows the seeded row was updated in place. svrver stays as seeded while idcver
    // follows the catalogue.
    EXPECT_EQ(column(fmt::format("SELECT svrver||','||gsvrpath||','||gclipath||','||autoupdate||','||gupdatetime||','||"
                                 "gname||','||idcver FROM tGameList WHERE gid={}",
                                 r.gid)),
              fmt::format("{},D:\\g\\{},C:\\c,1,77,game{},{}", r.svrver, r.gid, r.gid % 10, r.idcver));
  }
}

TEST_F(MergeTest, WithdrawnGamesAreNotAdded) {
  CatalogGame gone = game(8);
  gone.idcdelete = 1;
  // Leaving out a withdrawn game is not a failure, hence the 0.
  ASSERT_EQ(merge({{7, game(7)}, {8, gone}}), 0);
  EXPECT_EQ(column("SELECT gid FROM tGameList"), "7");
}

TEST_F(MergeTest, FailedRowsAreCountedAndTheRestIsCommitted) {
  // RAISE(ABORT) undoes the one statement and leaves the transaction open, so 12 and 14 can still
  // be committed around the refused 13.
  ASSERT_EQ(db.Execute("CREATE TRIGGER refuse13 BEFORE INSERT ON tGameList WHEN NEW.gid=13 "
                       "BEGIN SELECT RAISE(ABORT,'refused'); END;"),
            0);
  LogCapture log;
  EXPECT_EQ(merge({{12, game(12)}, {13, game(13)}, {14, game(14)}}), 1);
  EXPECT_TRUE(log.has("error flush game error: 13"));
  EXPECT_EQ(column("SELECT gid FROM tGameList ORDER BY gid"), "12|14");
  // Committed: a new transaction can begin, and a fresh connection sees the rows.
  EXPECT_GE(db.Execute("BEGIN TRANSACTION"), 0);
  EXPECT_GE(db.Execute("COMMIT TRANSACTION"), 0);
  LocalGameDb other{LocalGameDbSettings{dir.path(), dir.file("no-legacy"), ""}};
  ASSERT_EQ(other.Open(), 0);
  EXPECT_EQ(other.QueryInt("SELECT COUNT(*) FROM tGameList"), 2);
}

// Unlike a single refused row, these faults cost the whole transaction. The first meets a page
// limit, the second rolls back inside an insert, and the third lets the inserts pass and fails at
// commit, where SQLite checks a deferred foreign key. The 19 in the log is SQLITE_CONSTRAINT.
TEST_F(MergeTest, AnErrorThatEndsTheTransactionStopsTheMergeAndKeepsTheTable) {
  struct Case {
    const char* what;
    std::string fault;  // sets the fault up; `heal` takes it away again
    std::string heal;
    std::string stop;
  } cases[] = {
      // SQLite's page limit answers SQLITE_FULL exactly where a full disk would.
      {"database full", "PRAGMA max_page_count={pages}", "PRAGMA max_page_count=1073741823",
       "error catalogue merge stopped at game 1"},  // one of the first games, by the page use
      {"transaction rolled back by the database",
       "CREATE TRIGGER refuse13 BEFORE INSERT ON tGameList WHEN NEW.gid=13 BEGIN SELECT RAISE(ROLLBACK,'gone'); END;",
       "DROP TRIGGER refuse13",
       "error catalogue merge stopped at game 13 (19)"},
      {"commit refused",
       "PRAGMA foreign_keys=ON; CREATE TABLE parent(id INTEGER PRIMARY KEY);"
       "CREATE TABLE child(p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"
       "CREATE TRIGGER orphan AFTER INSERT ON tGameList WHEN NEW.gid=13 BEGIN INSERT INTO child VALUES(99); END;",
       "DROP TRIGGER orphan", "error commit of the catalogue merge failed (19)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GE(db.Execute("DELETE FROM tGameList"), 0);
    seed(1000, 1, 5);  // updated last, after the failure
    const std::string before = column("SELECT group_concat(gid||gname||status||idcver, ';') FROM tGameList");
    CatalogueMap games;
    for (uint32_t gid = 10; gid < 60; ++gid) {
      games[gid] = game(gid);
      games[gid].gmemo = std::u16string(3000, u'm');  // about a page a game
    }
    games[1000] = game(1000, 7);
    const int pages = db.QueryInt("PRAGMA page_count");
    std::string fault = c.fault;
    if (auto at = fault.find("{pages}"); at != std::string::npos) fault.replace(at, 7, std::to_string(pages + 4));
    ASSERT_GE(db.Execute(fault), 0);

    LogCapture log;
    // Games 10 to 59 are fifty, and 1000 makes 51. The count includes those whose statements had
    // succeeded before the rollback, such as 10 to 12 when 13 fails.
    EXPECT_EQ(merge(games), 51);  // none of them went in
    EXPECT_NE(log.text().find(c.stop), std::string::npos) << log.text();
    EXPECT_TRUE(log.has("; rolled back, the game table is unchanged"));
    EXPECT_FALSE(log.has("flush game error"));
    // before holds the one seeded row: game 1000 must still have its old name and idcver, and the
    // fifty new ids must be absent.
    EXPECT_EQ(column("SELECT group_concat(gid||gname||status||idcver, ';') FROM tGameList"), before);
    EXPECT_FALSE(db.InTransaction());

    ASSERT_GE(db.Execute(c.heal), 0);
    // The same connection must work again once the fault is gone: fifty inserts and one update
    // give 51 rows.
    EXPECT_EQ(merge(games), 0);
    EXPECT_EQ(column("SELECT COUNT(*) FROM tGameList"), "51");
  }
}

TEST_F(MergeTest, QuitStopsBeforeTheNextGameButTheStatusRuleRuns) {
  seed(1, 1, 5);
  ASSERT_EQ(db.Execute("UPDATE tGameList SET idcver=6"), 1);
  quit = true;
  LogCapture log;
  EXPECT_EQ(merge({{1, game(1, 7)}, {2, game(2)}}), 0);
  EXPECT_TRUE(log.has("warning wait exits."));
  // Status 3 comes from the rule applied to svrver 5 and the stored idcver 6. The seeded name and
  // the 6 instead of 7 show game 1 was not updated, and game 2 is missing.
  EXPECT_EQ(column("SELECT gid||':'||status||':'||gname||':'||idcver FROM tGameList"), "1:3:seeded:6");
  EXPECT_GE(db.Execute("BEGIN TRANSACTION"), 0);                        // nothing left open
  EXPECT_GE(db.Execute("COMMIT TRANSACTION"), 0);
}

// After the first merge svrver is 0 and idcver 1, yet status must stay 0, since the update mark
// applies to status 1.
TEST_F(MergeTest, SecondMergeOfAnUnchangedCatalogueChangesNothing) {
  CatalogueMap games{{1, game(1)}, {2, game(2)}};
  ASSERT_EQ(merge(games), 0);
  const std::string before = column("SELECT group_concat(gid||gname||gsize||status, ';') FROM tGameList");
  ASSERT_EQ(merge(games), 0);
  EXPECT_EQ(column("SELECT group_concat(gid||gname||gsize||status, ';') FROM tGameList"), before);
  EXPECT_EQ(column("SELECT COUNT(*) FROM tGameList"), "2");
}

// In these cases 8049 goes to 3 unless it stands at 1. 8220 goes to 3 when 8007 has a row with
// status 1 or 5 and 8220 is not at 1 itself; with 8007 absent or at 0 or 4, it keeps its status.
TEST_F(MergeTest, SpecialGamesAreKeptPendingAnUpdate) {
  struct Case {
    const char* name;
    int s8049;
    int s8220;
    int s8007;  // -1: no row
    int expect8049;
    int expect8220;
  } cases[] = {
      {"update package not downloaded", 0, 0, -1, 3, 0},
      {"update package deleted", 4, 1, -1, 3, 1},
      {"update package downloaded", 1, 0, -1, 1, 0},
      {"8007 present", 1, 0, 1, 1, 3},
      {"8007 on its way", 0, 4, 5, 3, 3},
      {"8007 not downloaded", 0, 0, 0, 3, 0},
      {"8007 deleted", 0, 4, 4, 3, 4},
      {"8220 downloaded stays", 0, 1, 1, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(db.Execute("DELETE FROM tGameList"), 0);
    seed(8049, c.s8049);
    seed(8220, c.s8220);
    if (c.s8007 >= 0) seed(8007, c.s8007);
    kestrix::MarkSpecialGamesForUpdate(db);
    EXPECT_EQ(column("SELECT status FROM tGameList WHERE gid=8049"), std::to_string(c.expect8049));
    EXPECT_EQ(column("SELECT status FROM tGameList WHERE gid=8220"), std::to_string(c.expect8220));
  }
}

}  // namespace
