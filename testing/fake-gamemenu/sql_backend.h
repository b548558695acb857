// SqlBackend: the database side of the fake game-menu server's services. It runs the statements
// of received packages on one SQLite database and encodes the reply bodies, with an encoder of
// its own written from the wire format:
//   CMD_HEARTBEAT (0x101)      status 0, no body
//   CMD_DB_QUERY_TEXT (0x102)  SQL text body (u32 n, n UTF-16LE units, u16 0); every statement
//                              runs; the reply describes the last one that returned columns:
//                              u32 rows, u32 columns, the cells row by row, an INTEGER cell as
//                              a u32 (cut to 32 bits), any other as u32 count + UTF-16LE + u16 0
//                              (NULL is an empty text). A text of data-changing statements only
//                              answers rows = changes, columns = 0.
//   CMD_DB_EXEC_TEXT (0x103)   SQL text body, several statements; status only
//   CMD_DB_DML (0x107)         u32 size + CMD_DB_DML_request (sql in UTF-8); status only
// An SQL error or a malformed body answers status 1 and no body; any other command status 0.
// A column's kind comes from its declared type (INT anywhere in it: integer), else from the
// type of its value in the first row, and holds for every row.
//
// Thread-safety: execute() may be called from any thread; one mutex serialises the database.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace fakes {

struct SqlReply {
  uint32_t status = 0;
  std::vector<uint8_t> body;
  std::string sql;  // the statement text as received (UTF-8), for the fake's log
  std::string error;
};

class SqlBackend {
 public:
  // Opens `dbPath` (empty: a private in-memory database). When the database holds no table yet,
  // the statements of `schemaSql` run first. Throws std::runtime_error on failure.
  SqlBackend(const std::string& schemaSql, const std::string& dbPath = {});
  ~SqlBackend();
  SqlBackend(const SqlBackend&) = delete;
  SqlBackend& operator=(const SqlBackend&) = delete;

  SqlReply execute(uint32_t command, const std::vector<uint8_t>& body);

 private:
  SqlReply query(const std::string& sql);
  SqlReply exec(const std::string& sql);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace fakes
