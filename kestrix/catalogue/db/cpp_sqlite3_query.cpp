/*
 * Walks the rows of a prepared statement. The caller has already made the first step and passes
 * its outcome as eof, so columns can be read at once; NextRow moves on until it sets eof_. Column
 * access goes through checkStatement, which throws once the statement is finalized or moved away.
 */
#include "kestrix/catalogue/db/cpp_sqlite3_query.h"

#include <sqlite3.h>

#include <utility>

#include "kestrix/catalogue/db/cpp_sqlite3_exception.h"

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* statement, bool eof, bool ownsStatement)
    : db_(db),
      statement_(statement),
      eof_(eof),
      columnCount_(statement ? uint16_t(sqlite3_column_count(statement)) : 0),
      ownsStatement_(ownsStatement) {}

// The source is left with a null statement, so only one object finalizes it.
CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : db_(other.db_),
      statement_(std::exchange(other.statement_, nullptr)),
      eof_(other.eof_),
      columnCount_(other.columnCount_),
      ownsStatement_(other.ownsStatement_) {}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
  if (this != &other) {
    // The statement held so far would leak if it were overwritten without this.
    if (statement_ && ownsStatement_) sqlite3_finalize(statement_);
    db_ = other.db_;
    statement_ = std::exchange(other.statement_, nullptr);
    eof_ = other.eof_;
    columnCount_ = other.columnCount_;
    ownsStatement_ = other.ownsStatement_;
  }
  return *this;
}

CppSQLite3Query::~CppSQLite3Query() {
  if (statement_ && ownsStatement_) sqlite3_finalize(statement_);
}

void CppSQLite3Query::NextRow() {
  checkStatement();
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_DONE) {
    eof_ = true;
  } else if (rc != SQLITE_ROW) {
    rc = sqlite3_finalize(statement_);
    // Nulled before the throw, so the destructor does not finalize a second time.
    statement_ = nullptr;
    throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
  }
}

void CppSQLite3Query::checkStatement() const {
  if (!statement_) throw CppSQLite3Exception(kCppSqliteError, "Null Virtual Machine pointer");
}

void CppSQLite3Query::checkColumn(int column) const {
  checkStatement();
  // Without a result column columnCount_ is 0, so column 0 is rejected as well.
  if (column < 0 || column > columnCount_ - 1) {
    throw CppSQLite3Exception(kCppSqliteError, "Invalid field index requested");
  }
}

const char* CppSQLite3Query::FieldName(int column) const {
  checkColumn(column);
  return sqlite3_column_name(statement_, column);
}

const char* CppSQLite3Query::FieldDeclType(int column) const {
  checkColumn(column);
  return sqlite3_column_decltype(statement_, column);
}

int CppSQLite3Query::ColumnType(int column) const {
  checkColumn(column);
  return sqlite3_column_type(statement_, column);
}

int CppSQLite3Query::ColumnInt(int column) const {
  checkColumn(column);
  return sqlite3_column_int(statement_, column);
}

double CppSQLite3Query::ColumnDouble(int column) const {
  checkColumn(column);
  return sqlite3_column_double(statement_, column);
}

// The pointer is null for SQL NULL and lasts only until the next step, finalize or type conversion
// of that column.
const char* CppSQLite3Query::ColumnText(int column) const {
  checkColumn(column);
  return reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
}

const unsigned char* CppSQLite3Query::ColumnBlob(int column, int* length) const {
  checkColumn(column);
  // The blob is fetched before its length, since fetching may convert the value and change its
  // size. A zero-length blob gives null.
  const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(statement_, column));
  if (length) *length = sqlite3_column_bytes(statement_, column);
  return blob;
}

int CppSQLite3Query::ColumnIndex(const std::string& name) const {
  checkStatement();
  for (int i = 0; i < columnCount_; ++i) {
    const char* field = sqlite3_column_name(statement_, i);
    // The match is case-sensitive, and the first of several equal names wins.
    if (field && name == field) return i;
  }
  throw CppSQLite3Exception(kCppSqliteError, "Invalid field name requested");
}

void CppSQLite3Query::Finalize() {
  if (statement_ && ownsStatement_) {
    int rc = sqlite3_finalize(statement_);
    statement_ = nullptr;
    // Unlike the destructor, this reports the error. It still needs db_ to be open for the
    // message.
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
  }
}
