// CppSQLite3Query: a prepared statement that has been stepped once, read row by row.
//
// Contract:
//  - Eof() is true once a step returned SQLITE_DONE. NextRow() steps; a result other than a
//    row or done finalizes the statement and throws (finalize's code, sqlite3_errmsg).
//  - Column accessors throw (1000, "Null Virtual Machine pointer") without a statement and
//    (1000, "Invalid field index requested") for an index outside 0..NumFields()-1;
//    ColumnIndex throws (1000, "Invalid field name requested") when no column has the name.
//  - ColumnInt gives the low 32 bits of a 64-bit integer; ColumnText may return null.
//  - The destructor finalizes an owned statement and swallows its error; Finalize() throws it.
//
// Thread-safety: used by the thread that uses its connection; move-only.
#pragma once

#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

class CppSQLite3Query {
 public:
  CppSQLite3Query(sqlite3* db, sqlite3_stmt* statement, bool eof, bool ownsStatement = true);
  CppSQLite3Query(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query(const CppSQLite3Query&) = delete;
  CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
  virtual ~CppSQLite3Query();

  bool Eof() const { return eof_; }
  void NextRow();
  int NumFields() const { return columnCount_; }

  const char* FieldName(int column) const;       // may be null
  const char* FieldDeclType(int column) const;   // may be null
  int ColumnType(int column) const;              // 1..5: INTEGER FLOAT TEXT BLOB NULL
  int ColumnInt(int column) const;
  double ColumnDouble(int column) const;
  const char* ColumnText(int column) const;      // may be null
  const unsigned char* ColumnBlob(int column, int* length) const;
  int ColumnIndex(const std::string& name) const;

  void Finalize();

 private:
  void checkStatement() const;
  void checkColumn(int column) const;

  sqlite3* db_;
  sqlite3_stmt* statement_;
  bool eof_;
  uint16_t columnCount_;
  bool ownsStatement_;
};
