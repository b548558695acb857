/*
 * Checks the error side of the SQLite wrapper: how an exception builds its text from a code and a
 * description, and which misuse of a connection, query or scalar call raises which of the
 * wrapper's own errors. Both tests run tables of cases, and the cases of the second share one set
 * of open queries.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kestrix/catalogue/db/cpp_sqlite3_db.h"
#include "kestrix/catalogue/db/cpp_sqlite3_exception.h"
#include "platform/tests/test_dir.h"

namespace {

// The text has the form NAME[code]: description. A null description counts as empty, and a code
// without a known name, such as 26 or 266, prints as UNKNOWN_ERROR but keeps its number.
TEST(CppSQLite3Exception, MessageNamesTheCode) {
  struct Case {
    int code;
    const char* description;
    const char* message;
  } const cases[] = {
      {0, "ok", "SQLITE_OK[0]: ok"},
      {1, nullptr, "SQLITE_ERROR[1]: "},
      {25, "x", "SQLITE_RANGE[25]: x"},
      {26, "file is not a database", "UNKNOWN_ERROR[26]: file is not a database"},
      {100, "", "SQLITE_ROW[100]: "},
      {101, "", "SQLITE_DONE[101]: "},
      {1000, "Database not open", "CPPSQLITE_ERROR[1000]: Database not open"},
      {-1, "", "UNKNOWN_ERROR[-1]: "},
      {266, "", "UNKNOWN_ERROR[266]: "},  // an extended code is no plain name
  };
  for (const auto& c : cases) {
    CppSQLite3Exception e(c.code, c.description);
    EXPECT_STREQ(e.errorMessage(), c.message) << c.code;
    EXPECT_EQ(e.errorCode(), c.code);
    CppSQLite3Exception copy = e;
    EXPECT_STREQ(copy.what(), c.message);
  }
}

// The wrapper's own errors, each with code 1000 and its fixed text.
TEST(CppSQLite3Wrapper, OwnErrors) {
  platform_test::TestDir dir;
  CppSQLite3DB closed;
  CppSQLite3DB db;
  db.Open(dir.file("w.db"));
  ASSERT_EQ(db.Execute("CREATE TABLE t(a INTEGER, b TEXT); INSERT INTO t VALUES(1,'x');"), 1);
  CppSQLite3Query query = db.Query("SELECT a, b FROM t");
  CppSQLite3Query empty = db.Query("SELECT a FROM t WHERE a = 2");
  CppSQLite3Query finished = db.Query("SELECT a FROM t");
  // Leaves an object without a statement for the two "finalized statement" cases.
  finished.Finalize();

  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  } const cases[] = {
      {"execute without a connection", [&] { closed.Execute("SELECT 1"); }, "Database not open"},
      {"query without a connection", [&] { closed.Query("SELECT 1"); }, "Database not open"},
      {"index below 0", [&] { query.ColumnType(-1); }, "Invalid field index requested"},
      {"index past the columns", [&] { query.ColumnBlob(2, nullptr); }, "Invalid field index requested"},
      {"unknown column name", [&] { query.ColumnIndex("B"); }, "Invalid field name requested"},
      {"finalized statement", [&] { finished.ColumnType(0); }, "Null Virtual Machine pointer"},
      {"finalized statement, by name", [&] { finished.ColumnIndex("a"); }, "Null Virtual Machine pointer"},
      {"scalar without a row", [&] { db.QueryInt("SELECT a FROM t WHERE a = 2"); }, "Invalid scalar query"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      // Reached when the call did not throw, which would otherwise pass unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const CppSQLite3Exception& e) {
      EXPECT_EQ(e.errorCode(), kCppSqliteError);
      EXPECT_EQ(e.errorMessage(), std::string("CPPSQLITE_ERROR[1000]: ") + c.message);
    }
  }
  // The same query still works after its failed calls, and the lookup is case-sensitive, as "B"
  // was refused above.
  EXPECT_EQ(query.ColumnIndex("b"), 1);
  EXPECT_TRUE(empty.Eof());
}

}  // namespace
