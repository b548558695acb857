// CppSQLite3DB: one SQLite connection to an encrypted database file (see codec_vfs.h).
//
// Contract:
//  - Open(path) opens or creates the file (read-write) through the encrypting file system and
//    applies the busy time-out; SetKey() must follow before the first statement. Open errors
//    throw (code, sqlite3_errmsg).
//  - Every statement call throws (1000, "Database not open") without a connection.
//    Execute runs one or more statements and returns sqlite3_changes afterwards (after a
//    statement that changes no rows: the earlier count); errors throw with sqlite3_exec's text.
//    Prepare errors throw with no description. Query prepares and steps once; a step error
//    throws (finalize's code, sqlite3_errmsg). QueryInt reads column 0 of the first row as
//    text with atoi rules (saturating; null reads 0), and throws (1000, "Invalid scalar
//    query") when there is no row or no column.
//  - The destructor closes the connection and ignores the result.
//
// Thread-safety: one thread at a time (LocalGameDb serialises every call).
#pragma once

#include <string>

#include "kestrix/catalogue/db/cpp_sqlite3_query.h"

struct sqlite3;
struct sqlite3_stmt;

class CppSQLite3DB {
 public:
  explicit CppSQLite3DB(int busyTimeoutMs = 60000);
  CppSQLite3DB(const CppSQLite3DB&) = delete;
  CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
  virtual ~CppSQLite3DB();

  void Open(const std::string& path);
  // Attaches the key to the main database; returns the SQLite result code.
  int SetKey(const void* key, int keyLen);
  void Close();
  sqlite3* handle() const { return handle_; }

  int Execute(const std::string& sql);
  sqlite3_stmt* Prepare(const std::string& sql);
  CppSQLite3Query Query(const std::string& sql);
  int QueryInt(const std::string& sql);

 private:
  void checkOpen() const;

  sqlite3* handle_ = nullptr;
  int busyTimeoutMs_;
};
