/*
 * Runs LocalGameDb against real SQLite files in temporary directories and checks its return codes,
 * the values it hands back and the lines it logs. Much of it is table-driven: a case prepares
 * files or names a statement, and one loop applies it and compares the outcome. Values are
 * compared as text built by the dump functions, so an expected string fixes the type of a value as
 * well as its content. In those loops a LogCapture starts only after the preparation, so log
 * checks see just the calls under test.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/ostream_sink.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/log.h"
#include "platform/tests/test_dir.h"

namespace {

namespace fs = std::filesystem;

// Captures kestrix's log lines for one test.
class LogCapture {
 public:
  // The sink keeps a reference to lines_, so lines_ must be declared first: members are built in
  // that order and destroyed in reverse.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_)) {
    // The bare message without time or level, so that tests can compare whole texts.
    sink_->set_pattern("%v");
    kxlog()->sinks().push_back(sink_);
  }
  // The logger is shared by the whole process and holds its own reference to the sink; left in the
  // list, the sink would write to a destroyed stream in the next test.
  ~LogCapture() { std::erase(kxlog()->sinks(), sink_); }
  std::string text() const { return lines_.str(); }
  // Counts lines that contain the part, not occurrences: a line with the part twice adds 1.
  int count(const std::string& part) const {
    int n = 0;
    std::istringstream in(lines_.str());
    for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
    return n;
  }

 private:
  std::ostringstream lines_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// Creates or changes a database through SQLite directly, with no key. A failing ASSERT returns
// from this helper only; the calling case goes on, already marked as failed.
void plainSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// The prefix tells types apart: the integer 5 gives "i:5", the text 5 gives "s:'5'". A blob shows
// its size only, so x'0102' gives "b:2".
std::string dump(const util::Any& v) {
  if (v.Is<int>()) return fmt::format("i:{}", v.Cast<int>());
  if (v.Is<double>()) return fmt::format("d:{}", v.Cast<double>());
  if (v.Is<std::string>()) return fmt::format("s:'{}'", v.Cast<std::string>());
  if (v.Is<std::vector<unsigned char>>()) return fmt::format("b:{}", v.Cast<std::vector<unsigned char>>().size());
  if (v.Is<std::nullptr_t>()) return "null";
  return "?";
}

// Rows as "{key=value,...}{...}", keys in the row's (sorted) order.
std::string dump(const std::vector<std::shared_ptr<DbRow>>& rows) {
  std::string out;
  for (const auto& row : rows) {
    out += "{";
    // The text ends in '{' only right after a row was opened, because no dumped value ends that
    // way; that is how the first pair goes without a comma.
    for (const auto& [key, value] : *row) out += (out.back() == '{' ? "" : ",") + key + "=" + dump(value);
    out += "}";
  }
  return out;
}

// Joins the first result column of all rows with commas. The row key comes from the column list
// Query fills, so callers need not spell the name of an expression such as count(*). Without rows
// the result is empty and columns.at(0) is never reached.
std::string column(LocalGameDb& db, const std::string& sql) {
  std::vector<std::shared_ptr<DbRow>> rows;
  std::vector<std::string> columns;
  db.Query(sql, rows, &columns);
  std::string out;
  for (const auto& row : rows) out += (out.empty() ? "" : ",") + dump(row->at(columns.at(0)));
  return out;
}

// The columns of a newly created table in table order. The comparison is exact, so a column added,
// renamed or moved in the schema has to be changed here too.
const std::string kAllColumns =
    "s:'GID',s:'gsize',s:'autoupdate',s:'status',s:'gname',s:'galias',s:'gsvrpath',s:'gclipath',"
    "s:'grungame',s:'idcver',s:'svrver',s:'idcuptime',s:'gfirstdowntime',s:'gupdatetime',"
    "s:'gmemo',s:'gprogress',s:'gprogress2',s:'torrent',s:'gconfig',s:'idcdate',s:'idcclick',"
    "s:'cleardir'";

// The two directories of one case, removed with it. dataPath is initialised from data and so must
// follow it; db() builds its path at each call and follows a dataPath that prepare has changed.
struct Folders {
  platform_test::TestDir data, legacy;
  std::string dataPath = data.path();  // where the database is opened; a case may move it deeper
  std::string db() const { return dataPath + "/kestrix.dat"; }
  std::string dat() const { return legacy.file("dat"); }
};

// prepare runs before the object exists, result is what the first Open returns, and check runs
// after the second Open.
struct OpenCase {
  const char* name;
  std::function<void(Folders&)> prepare;
  int result;
  std::function<void(LocalGameDb&, Folders&, const LogCapture&)> check;
};

// An unencrypted SQLite file starts with the 16 bytes "SQLite format 3" and a NUL; the explicit
// length keeps that NUL in the string. The size test rejects an empty or barely started file,
// which would lack the header as well.
bool encrypted(const std::string& path) {
  std::string raw = platform_test::readFile(path);
  return raw.size() >= 4096 && raw.compare(0, 16, std::string("SQLite format 3\0", 16)) != 0;
}

TEST(LocalGameDb, OpenCreatesMigratesAndRefuses) {
  const OpenCase cases[] = {
      {"fresh folder", [](Folders&) {}, 0,
       [](LocalGameDb& db, Folders& f, const LogCapture& log) {
         EXPECT_EQ(column(db, "SELECT name FROM pragma_table_info('tGameList')"), kAllColumns);
         EXPECT_TRUE(encrypted(f.db()));
         EXPECT_EQ(log.text(), "");
       }},
      {"empty directory in the file's place", [](Folders& f) { fs::create_directory(f.db()); }, 0,
       [](LocalGameDb& db, Folders& f, const LogCapture&) {
         EXPECT_TRUE(fs::is_regular_file(f.db()));
         // A count of 1 shows that the table exists and that a row needs no more than GID and
         // gname.
         EXPECT_EQ(db.Execute("INSERT INTO tGameList(GID,gname) VALUES(1,'a')"), 1);
       }},
      {"older unencrypted file with rows",
       [](Folders& f) {
         // An old table with three columns and no gfirstdowntime, so the move has to add columns
         // as well as carry the rows over.
         plainSql(f.dat(),
                  "CREATE TABLE tGameList(GID INTEGER NOT NULL, gname TEXT NOT NULL, gupdatetime "
                  "INTEGER, PRIMARY KEY(GID)); INSERT INTO tGameList VALUES(7,'x',123),(8,'y',456);");
       },
       0,
       [](LocalGameDb& db, Folders& f, const LogCapture& log) {
         // After a successful move neither the source nor the temporary file is left, only the new
         // database.
         EXPECT_FALSE(fs::exists(f.dat()));
         EXPECT_FALSE(fs::exists(f.db() + ".tmp"));
         EXPECT_TRUE(encrypted(f.db()));
         // The added gfirstdowntime takes each row's gupdatetime: 123 for GID 7, 456 for GID 8.
         EXPECT_EQ(column(db, "SELECT gfirstdowntime FROM tGameList ORDER BY GID"), "i:123,i:456");
         // Three columns of the old table and nine added ones; a migrated table does not get the
         // full column list of a new one.
         EXPECT_EQ(column(db, "SELECT count(*) FROM pragma_table_info('tGameList')"), "i:12");
         // The expression is 1 only if both hold: torrent was added with NULL and idcclick with 0.
         EXPECT_EQ(column(db, "SELECT torrent IS NULL AND idcclick = 0 FROM tGameList WHERE GID=8"), "i:1");
         EXPECT_EQ(log.count("moved to"), 1);
       }},
      {"older file that is no database is kept",
       [](Folders& f) { platform_test::writeFile(f.dat(), std::string(5000, 'z')); }, 0,
       [](LocalGameDb& db, Folders& f, const LogCapture& log) {
         EXPECT_EQ(platform_test::readFile(f.dat()), std::string(5000, 'z'));
         EXPECT_FALSE(fs::exists(f.db() + ".tmp"));
         // 26 is SQLITE_NOTADB. The failed move is only logged: Open still returns 0, and the
         // insert below works on a new database.
         EXPECT_EQ(log.count("move old database " + f.dat() + " failed, code: 26"), 1);
         EXPECT_EQ(db.Execute("INSERT INTO tGameList(GID,gname) VALUES(1,'a')"), 1);
       }},
      {"older file beside an existing database stays",
       [](Folders& f) {
         // The temporary object is destroyed at the end of this statement, before the loop opens
         // the same file. The old file is written only afterwards, so this Open finds nothing to
         // move.
         LocalGameDb({f.dataPath, f.legacy.path(), ""}).Open();
         plainSql(f.dat(), "CREATE TABLE tGameList(GID INTEGER);");
       },
       0,
       [](LocalGameDb&, Folders& f, const LogCapture& log) {
         EXPECT_TRUE(fs::exists(f.dat()));
         EXPECT_EQ(log.text(), "");  // a complete table: no ALTER ran (a second ADD would fail)
       }},
      {"file made with another key text",
       [](Folders& f) { LocalGameDb({f.dataPath, f.legacy.path(), "AnotherKeyText001"}).Open(); }, 26,
       [](LocalGameDb& db, Folders&, const LogCapture& log) {
         EXPECT_EQ(log.count("check db table error, code: 26, desc: UNKNOWN_ERROR[26]: file is not a database"), 1);
         EXPECT_EQ(db.Execute("DELETE FROM tGameList"), -1);
       }},
      {"path too long for SQLite",
       [](Folders& f) {
         std::string deep = f.dataPath;
         // Each name of 200 characters is short enough for a directory, but the three add 603
         // characters, more than SQLite accepts for a path by default. The result is 14,
         // SQLITE_CANTOPEN.
         for (int i = 0; i < 3; ++i) deep += "/" + std::string(200, 'd');
         fs::create_directories(deep);
         f.dataPath = deep;  // removed with data
       },
       14,
       [](LocalGameDb& db, Folders&, const LogCapture& log) {
         EXPECT_EQ(log.count("check db table error, code: 14, desc: SQLITE_CANTOPEN[14]: database path needs"), 1);
         EXPECT_EQ(db.Execute("DELETE FROM tGameList"), -1);
         EXPECT_EQ(log.count("Database not open"), 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folders folders;
    c.prepare(folders);
    // Starts after prepare, whose own Open calls may log, and is declared before db, so the sink
    // still exists while db is destroyed.
    LogCapture log;
    LocalGameDb db({folders.dataPath, folders.legacy.path(), ""});
    EXPECT_EQ(db.Open(), c.result);
    // The second call returns 0 even where the first gave 26 or 14, so 0 here does not mean that
    // the database is usable: in those cases Execute still returns -1.
    EXPECT_EQ(db.Open(), 0);  // an existing object is never opened twice
    c.check(db, folders, log);
  }
}

// The meaning of result depends on call: rows changed for Exec, the value read for Scalar, rows
// returned for Rows, and -1 for an error in any of them.
struct StatementCase {
  const char* name;
  enum Call { Exec, Scalar, Rows } call;
  const char* sql;
  int result;
  const char* rows;   // Rows only
  const char* error;  // part of the one error line, "" for none
};

// Gives each test a new database with three games and a table of NULLs. The directories are
// declared before db, so they are removed only after it is destroyed.
class LocalGameDbStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(db.Open(), 0);
    // 4294967301 is 2^32 + 5, too large for an int; the cases use it to show how each way of
    // reading narrows it.
    ASSERT_EQ(db.Execute("INSERT INTO tGameList(GID,gname,gupdatetime,svrver,gsize) VALUES"
                         "(1,'one',10,NULL,4294967301),(2,'two',20,1,0),(3,'three',30,2,0)"),
              3);
    // Two statements in one text; the expected 1 is the row of the INSERT.
    ASSERT_EQ(db.Execute("CREATE TABLE typed(i INTEGER, f FLOAT, t TEXT, b BLOB, r REAL, l int);"
                         "INSERT INTO typed VALUES(NULL,NULL,NULL,NULL,NULL,NULL)"),
              1);
  }
  platform_test::TestDir data, legacy;
  LocalGameDb db{{data.path(), legacy.path(), ""}};
};

// A NULL takes its type from the column's declared type, matched exactly: INTEGER gives 0, FLOAT
// 0.0, TEXT an empty text and BLOB an empty blob. REAL, lower-case int and an expression without a
// declared type stay null.
TEST_F(LocalGameDbStatements, ResultsValuesAndErrors) {
  using C = StatementCase;
  // The value 2^32 + 5 reads as 5 in a row, which keeps the low 32 bits, but as 2147483647 through
  // QueryInt, which stops at the largest int. In the step error case abs() overflows at GID 3, so
  // the call returns -1 while rows 1 and 2 stay in the result.
  const StatementCase cases[] = {
      {"empty exec", C::Exec, "", 0, "", ""},
      {"empty query", C::Rows, "", 0, "", ""},
      {"empty scalar", C::Scalar, "", 0, "", ""},
      {"syntax error in a query has no description", C::Rows, "selec 1", -1, "",
       "execute sql error:(1), SQLITE_ERROR[1]:  'selec 1'"},
      {"syntax error in exec carries SQLite's text", C::Exec, "updat x", -1, "",
       "execute sql error:(1), SQLITE_ERROR[1]: near \"updat\": syntax error 'updat x'"},
      {"update of no row", C::Exec, "UPDATE tGameList SET status=5 WHERE GID=99", 0, "", ""},
      {"update of three rows", C::Exec, "UPDATE tGameList SET status=5", 3, "", ""},
      {"null by exact declared type", C::Rows, "SELECT i, f, t, b, r, l, NULL AS n FROM typed", 1,
       "{b=b:0,f=d:0,i=i:0,l=null,n=null,r=null,t=s:''}", ""},
      {"null in INTEGER and TEXT columns", C::Rows, "SELECT svrver, gmemo FROM tGameList WHERE GID=1", 1,
       "{gmemo=s:'',svrver=i:0}", ""},
      {"64-bit integer reads its low 32 bits", C::Rows, "SELECT gsize FROM tGameList WHERE GID=1", 1,
       "{gsize=i:5}", ""},
      {"double and blob", C::Rows, "SELECT 1.5 AS D, x'0102' AS b", 1, "{b=b:2,d=d:1.5}", ""},
      {"GID twice keeps the first", C::Rows, "SELECT GID, 7 AS gid, gname FROM tGameList WHERE GID=2", 1,
       "{gid=i:2,gname=s:'two'}", ""},
      {"step error keeps the rows before it", C::Rows,
       "SELECT CASE WHEN GID=3 THEN abs(-9223372036854775807-1) ELSE GID END AS v FROM tGameList ORDER BY GID",
       -1, "{v=i:1}{v=i:2}", "integer overflow"},
      {"scalar reads text with atoi rules", C::Scalar, "SELECT ' 12abc'", 12, "", ""},
      {"scalar saturates", C::Scalar, "SELECT gsize FROM tGameList WHERE GID=1", 2147483647, "", ""},
      {"scalar without a row", C::Scalar, "SELECT GID FROM tGameList WHERE GID=99", -1, "",
       "CPPSQLITE_ERROR[1000]: Invalid scalar query"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    std::vector<std::shared_ptr<DbRow>> rows = {std::make_shared<DbRow>()};  // must be emptied
    int result = c.call == C::Exec ? db.Execute(c.sql) : c.call == C::Scalar ? db.QueryInt(c.sql) : db.Query(c.sql, rows);
    EXPECT_EQ(result, c.result);
    // Exec and Scalar never touch rows, which still holds the seeded entry, so only a query is
    // compared.
    if (c.call == C::Rows) {
      EXPECT_EQ(dump(rows), c.rows);
    }
    // One failing statement must log exactly one error line, and a working one none.
    EXPECT_EQ(log.count("execute sql error"), *c.error ? 1 : 0) << log.text();
    if (*c.error) {
      EXPECT_EQ(log.count(c.error), 1) << log.text();
    }
  }
}

// names gives the columns to look up; their position in it, not in the SELECT, is the index used
// with the cursor.
struct CursorCase {
  const char* name;
  const char* sql;
  std::vector<std::string> names;
  int stopAfter;  // rows onRow accepts before it ends the walk; -1: all
  int result;
  const char* rows;   // per row "[...]": Int as i:, else Text as t:, else the value
  const char* error;  // part of the one warning or error line, "" for none
};

TEST_F(LocalGameDbStatements, ForEachRowReadsColumnsByName) {
  // In the first case GID is second in the SELECT but first in names, so each row starts with it.
  // With stopAfter 2 the result is 2: the row at which the callback ends the walk is counted.
  const CursorCase cases[] = {
      {"columns in the asked order, names in any case", "SELECT gname, GID, svrver, gsize FROM tGameList ORDER BY GID",
       {"gid", "GNAME", "svrver", "gsize"}, -1, 3,
       "[i:1 t:'one' i:0 i:5][i:2 t:'two' i:1 i:0][i:3 t:'three' i:2 i:0]", ""},
      {"nulls read by the declared type", "SELECT i, f, t, b, l FROM typed", {"t", "i", "f", "b", "l"}, -1, 1,
       "[t:'' i:0 v:d:0 v:b:0 v:null]", ""},
      {"a value of another kind is neither int nor text", "SELECT 1.5 AS d, x'01' AS b, 'x' AS s, 2 AS n",
       {"d", "b", "s", "n"}, -1, 1, "[v:d:1.5 v:b:1 t:'x' i:2]", ""},
      {"of two columns of one name the first", "SELECT GID, 7 AS gid FROM tGameList WHERE GID=2", {"gid"}, -1, 1,
       "[i:2]", ""},
      {"onRow ends the walk", "SELECT GID FROM tGameList ORDER BY GID", {"gid"}, 2, 2, "[i:1][i:2]", ""},
      {"a missing column: no row", "SELECT GID FROM tGameList", {"gid", "gmemo"}, -1, -1, "",
       "query has no column gmemo: 'SELECT GID FROM tGameList'"},
      {"statement error", "selec 1", {}, -1, -1, "", "execute sql error:(1)"},
      {"step error after rows handed over",
       "SELECT CASE WHEN GID=3 THEN abs(-9223372036854775807-1) ELSE GID END AS v FROM tGameList ORDER BY GID",
       {"v"}, -1, -1, "[i:1][i:2]", "integer overflow"},
      {"empty text", "", {"gid"}, -1, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    std::string rows;
    int accepted = 0;
    const int result = db.ForEachRow(c.sql, c.names, [&](const LocalGameDb::RowCursor& row) {
      rows += "[";
      for (size_t i = 0; i < c.names.size(); ++i) {
        rows += i ? " " : "";
        // Int and Text return nothing for a value of another kind, so doubles, blobs and nulls
        // without a type fall through to Value.
        if (auto n = row.Int(i))
          rows += fmt::format("i:{}", *n);
        else if (auto t = row.Text(i))
          rows += fmt::format("t:'{}'", *t);
        else
          rows += "v:" + dump(row.Value(i));
      }
      rows += "]";
      // False once stopAfter rows are accepted; accepted never equals -1, so that value walks all
      // rows.
      return ++accepted != c.stopAfter;
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(rows, c.rows);
    if (*c.error) {
      EXPECT_EQ(log.count(c.error), 1) << log.text();
    } else {
      // Stricter than counting error lines: a successful walk may log nothing at all.
      EXPECT_EQ(log.text(), "");
    }
  }
  // On a closed database the walk must fail before the callback runs, which the flag shows.
  db.Close();
  bool called = false;
  EXPECT_EQ(db.ForEachRow("SELECT GID FROM tGameList", {"gid"}, [&](const LocalGameDb::RowCursor&) { return called = true; }),
            -1);
  EXPECT_FALSE(called);
}

TEST_F(LocalGameDbStatements, CloseEndsTheConnectionButNotTheRows) {
  std::vector<std::shared_ptr<DbRow>> rows;
  ASSERT_EQ(db.Query("SELECT gname FROM tGameList ORDER BY GID", rows), 3);
  db.Close();
  // The rows own their values, so they stay readable after the connection is gone.
  EXPECT_EQ(rows[2]->at("gname").Cast<std::string>(), "three");
  // Cast does not convert: asking for another type than the stored one throws.
  EXPECT_THROW(rows[2]->at("gname").Cast<int>(), std::bad_cast);
  // After Close, Execute returns 0, unlike the -1 it gives after a failed Open; QueryInt and Query
  // return -1.
  EXPECT_EQ(db.Execute("DELETE FROM tGameList"), 0);
  EXPECT_EQ(db.QueryInt("SELECT 1"), -1);
  // Seeded with a row to show that a failing Query empties the vector too.
  std::vector<std::shared_ptr<DbRow>> after = {std::make_shared<DbRow>()};
  EXPECT_EQ(db.Query("SELECT 1", after), -1);
  EXPECT_TRUE(after.empty());
}

}  // namespace
