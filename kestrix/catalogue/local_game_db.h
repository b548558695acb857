// LocalGameDb: the process-wide connection to the encrypted game catalogue "kestrix.dat"
// (table tGameList), behind one mutex.
//
// Contract:
//  - Instance() creates the object on first use, opens the database once (never retried) and
//    closes the connection at process exit; the object itself is never destroyed.
//  - Open(): removes an empty directory in the file's place, moves an older unencrypted "dat"
//    file from the legacy folder in (encrypted; the old file stays when that fails), opens the
//    file with the derived key, creates tGameList and adds missing columns. Returns 0, also
//    when already open, else the SQLite code that stopped it (26: the key does not fit the
//    file; 14: the path is too long for SQLite). Failures are logged.
//  - Execute(sql) -> change count; 0 for an empty text or when closed; -1 on an error.
//    QueryInt(sql) -> column 0 of the first row (atoi rules); 0 for an empty text; -1 when
//    closed, on an error or when there is no row. Query(sql, rows) empties rows, then returns
//    the number of rows appended; 0 for an empty text; -1 when closed or on an error (rows
//    read before a failing step stay). `columns`, when given, receives the lower-case column
//    names in result order. SQL errors are logged ("execute sql error:...") and never thrown.
//  - Row values: INTEGER -> int (low 32 bits), FLOAT -> double, TEXT -> std::string,
//    BLOB -> std::vector<unsigned char>, NULL -> by the declared type ("INTEGER" 0, "FLOAT"
//    0.0, "TEXT" "", "BLOB" empty; otherwise nullptr).
//  - Close() drops the connection; the object stays closed (nothing re-opens it).
//
// Thread-safety: every call holds one non-recursive mutex for its whole run, so statements of
// different threads never overlap; a transaction spans calls and is shared with the statements
// other threads run in between. Never call LocalGameDb from inside a LocalGameDb call.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrix/catalogue/db_row.h"

class CppSQLite3DB;

struct LocalGameDbSettings {
  std::string dataDir;    // folder of "kestrix.dat"; empty: the data folder beside the program
  std::string legacyDir;  // folder of the older "dat" file; empty: the build's setting
  std::string keyText;    // text the key is derived from; empty: the build's setting
};

class LocalGameDb {
 public:
  static LocalGameDb& Instance();
  // Settings of the process-wide object; effective only before the first Instance().
  static void Configure(LocalGameDbSettings settings);

  explicit LocalGameDb(LocalGameDbSettings settings = {});
  ~LocalGameDb();
  LocalGameDb(const LocalGameDb&) = delete;
  LocalGameDb& operator=(const LocalGameDb&) = delete;

  int Open();
  void Close();
  int Execute(const std::string& sql);
  int QueryInt(const std::string& sql);
  int Query(const std::string& sql, std::vector<std::shared_ptr<DbRow>>& rows,
            std::vector<std::string>* columns = nullptr);

  // Path of the database file.
  std::string DatabasePath() const;

 private:
  void migrateLegacyFile(const std::string& dbPath, const uint8_t* key);
  void widenTable();
  void teardown();

  LocalGameDbSettings settings_;
  std::mutex mutex_;
  std::shared_ptr<CppSQLite3DB> db_;
};
