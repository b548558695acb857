// LocalGameDb: the process-wide connection to the encrypted game catalogue "kestrix.dat"
// (table tGameList), behind one mutex.
//
// Contract:
//  - Instance() creates the object on first use, opens the database once (never retried) and
//    closes the connection at process exit, or earlier in the ordered teardown
//    (process_objects.h: after every other first-use object); the object is never destroyed.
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
//    Execute and QueryInt store the SQLite result code of the call in `*sqliteCode` when given
//    (0 on success, -1 when closed).
//  - ForEachRow(sql, names, onRow) reads a result in place, for loaders of many rows: the
//    positions of `names` (matched against the lower-case column names; of two columns of one
//    name the first) are looked up once, then onRow gets a RowCursor on each row in turn, its
//    column i being names[i]. Returns the number of rows handed to onRow, which ends the walk
//    after a row by returning false; 0 for an empty text; -1 when closed, on an error (rows
//    handed over before a failing step stay handed over) or when a name has no column (logged
//    at warning level; no row is handed over). A RowCursor and the texts it gives are valid
//    only inside that call of onRow; its i must be below names.size() (else std::out_of_range).
//    Its values follow the row rules below: Int() gives an
//    INTEGER or a NULL of a declared "INTEGER", Text() a TEXT (up to its first NUL) or a NULL
//    of a declared "TEXT"; either is empty for any other kind; Value() gives the row value.
//  - InTransaction(): whether a transaction is open on the connection (false when closed).
//    SQLite may roll an open transaction back by itself after an error (disk full, I/O).
//  - Row values: INTEGER -> int (low 32 bits), FLOAT -> double, TEXT -> std::string,
//    BLOB -> std::vector<unsigned char>, NULL -> by the declared type ("INTEGER" 0, "FLOAT"
//    0.0, "TEXT" "", "BLOB" empty; otherwise nullptr).
//  - Close() drops the connection; the object stays closed (nothing re-opens it).
//  - Game operations (game_queries.cpp, game_status_ops.cpp): SQL texts built from the
//    arguments, every text value quoted with EscapeSqlText; rows become the records of
//    game_records.h. Queries return false when the statement fails or a row lacks a column
//    (logged at warning level); records appended before such a failure stay. The status
//    writers announce through game_status_sink.h.
//
// Thread-safety: every call holds one non-recursive mutex for its whole run, so statements of
// different threads never overlap; a transaction spans calls and is shared with the statements
// other threads run in between. Never call LocalGameDb from inside a LocalGameDb call, nor
// from ForEachRow's onRow: it runs on the caller's thread with the mutex held, so it keeps every
// other thread's statements waiting and should only copy what it needs. An exception thrown by
// onRow ends the walk and leaves ForEachRow (statement finished, mutex released).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/catalogue/records/db_row.h"
#include "kestrix/catalogue/records/game_records.h"

class CppSQLite3DB;
class CppSQLite3Query;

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
  int Execute(const std::string& sql, int* sqliteCode = nullptr);
  int QueryInt(const std::string& sql, int* sqliteCode = nullptr);
  bool InTransaction();
  int Query(const std::string& sql, std::vector<std::shared_ptr<DbRow>>& rows,
            std::vector<std::string>* columns = nullptr);

  class RowCursor {
   public:
    std::optional<int> Int(size_t i) const;
    std::optional<std::string_view> Text(size_t i) const;
    util::Any Value(size_t i) const;

   private:
    friend class LocalGameDb;
    RowCursor(const CppSQLite3Query& query, const std::vector<int>& columns) : query_(query), columns_(columns) {}
    const CppSQLite3Query& query_;
    const std::vector<int>& columns_;
  };
  int ForEachRow(const std::string& sql, const std::vector<std::string>& names,
                 const std::function<bool(const RowCursor&)>& onRow);

  // Game queries. Id sets give ascending id lists; status lists keep the caller's order.
  // GetActiveGameIds: (gid, 1) for games with status 2, 3 or 5; out emptied first.
  bool GetActiveGameIds(std::vector<std::pair<uint32_t, uint32_t>>& out);
  // GetGameTaskInfos: one record per existing id, inserted under its id (an id already in
  // out keeps its record); false when no row is found.
  bool GetGameTaskInfos(std::set<uint32_t> ids, std::map<uint32_t, GameTaskInfo>& out);
  // GetGameTaskInfo: true only for exactly one row; info is untouched otherwise.
  bool GetGameTaskInfo(GameTaskInfo& info, uint32_t gid);
  // GetLocalGamesById: games of the set that have a folder; appended. An empty set is a
  // statement error (false).
  bool GetLocalGamesById(std::set<uint32_t> ids, std::vector<LocalGameRecord>& out);
  // GetLocalGames: games on a game disk (svrver > 0, a folder) except status 0; with
  // withDeleting also every game with status 7. Appended.
  bool GetLocalGames(std::vector<LocalGameRecord>& out, bool withDeleting);
  // GetGameIdsByStatus / GetGamesByStatus: games whose status is in the list; appended.
  bool GetGameIdsByStatus(std::vector<uint32_t>& out, const std::vector<uint32_t>& statuses);
  bool GetGamesByStatus(std::vector<LocalGameRecord>& out, const std::vector<uint32_t>& statuses);
  // GetGameRecords: the full rows of the set; out emptied first; stops at a failing row.
  void GetGameRecords(const std::set<uint32_t>& ids, std::vector<std::shared_ptr<dbformat>>& out);

  // Status writers.
  // UpdateGameStatus: sets status, and svrver when not 0, gupdatetime when above 0, the
  // folder when given; tries the statement up to 3 times. false after three failures;
  // otherwise true, and (gid, status) is posted when a row matched (even with its status
  // unchanged).
  bool UpdateGameStatus(uint32_t gid, int32_t status, const std::optional<std::u16string>& path = std::nullopt,
                        uint32_t svrver = 0, int32_t gupdatetime = 0);
  // RecomputeGameStatus: status 3, 1 or 0 from idcver, svrver and the folder, per game.
  bool RecomputeGameStatus(const std::set<uint32_t>& ids);
  // ResetGamesInDb: sets status and cleardir, svrver 0 (and an empty folder with clearPath);
  // for status 0 logs which games now read 0.
  bool ResetGamesInDb(const std::set<uint32_t>& ids, uint32_t status, uint32_t cleardir, bool clearPath);

  // Path of the database file.
  std::string DatabasePath() const;

  // Statements handed to SQLite by Execute, QueryInt, Query and ForEachRow since the object was
  // made (the game operations run theirs through these), so callers can tell how many queries a
  // request cost.
  uint64_t StatementCount() const { return statements_.load(std::memory_order_relaxed); }

 private:
  void migrateLegacyFile(const std::string& dbPath, const uint8_t* key);
  void widenTable(const std::vector<std::string>& columns);
  void teardown();

  LocalGameDbSettings settings_;
  std::mutex mutex_;
  std::shared_ptr<CppSQLite3DB> db_;
  std::atomic<uint64_t> statements_{0};
};
