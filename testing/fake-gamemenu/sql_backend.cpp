/*
 * Turns a received package's body into SQL text, runs it on one SQLite handle and encodes what
 * comes back. execute() chooses the decoding by command, then passes the text to query() when rows
 * are wanted or to exec() when the status is enough. Those two take the mutex themselves, so
 * execute() must not hold it when calling them. A refusal while decoding or running becomes a
 * reply made by failed(), whereas the constructor reports its failures by throwing.
 */
#include "testing/fake-gamemenu/sql_backend.h"

#include <cstring>
#include <optional>
#include <stdexcept>

#include "include/libsqlite/sqlite.pb.h"
#include "testing/fake-gamemenu/fake_gamemenu.h"

namespace fakes {

namespace {

constexpr uint32_t kHeartbeat = 0x101;
constexpr uint32_t kQueryText = 0x102;
constexpr uint32_t kExecText = 0x103;
constexpr uint32_t kDml = 0x107;

// Shifts fix the order as low byte first on either kind of machine: 0x102 is written 02 01 00 00.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// u32 count, the UTF-16LE units, u16 0.
void putText(std::vector<uint8_t>& out, sqlite3_stmt* st, int col) {
  // The text call comes first because it converts the value to UTF-16, which the byte count must
  // describe. A NULL cell gives a null pointer and so a zero count followed by the terminator.
  const auto* units = static_cast<const uint8_t*>(sqlite3_column_text16(st, col));
  const int bytes = units ? sqlite3_column_bytes16(st, col) : 0;
  // Counts UTF-16 units, not characters, so a surrogate pair counts as 2; the terminator is left
  // out.
  put32(out, uint32_t(bytes / 2));
  for (int i = 0; i + 1 < bytes; i += 2) {
    // column_text16 is in the machine's order; the wire is little-endian.
    uint16_t u;
    std::memcpy(&u, units + i, 2);
    out.push_back(uint8_t(u));
    out.push_back(uint8_t(u >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

// Needs the statement to stand on a row, because an expression such as count(*) has no declared
// type and is judged by its value. The match is on a substring: BIGINT qualifies, while an integer
// stored in a NUMERIC column is sent as text.
bool integerColumn(sqlite3_stmt* st, int col) {
  if (const char* decl = sqlite3_column_decltype(st, col)) {
    std::string d(decl);
    for (char& c : d) c = char(std::toupper(static_cast<unsigned char>(c)));
    return d.find("INT") != std::string::npos;
  }
  return sqlite3_column_type(st, col) == SQLITE_INTEGER;
}

SqlReply failed(std::string sql, std::string error) {
  SqlReply r;
  r.status = 1;
  r.sql = std::move(sql);
  r.error = std::move(error);
  return r;
}

}  // namespace

SqlBackend::SqlBackend(const std::string& schemaSql, const std::string& dbPath) {
  const std::string path = dbPath.empty() ? ":memory:" : dbPath;
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and has to be closed.
    std::string err = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("fake sql: cannot open " + path + ": " + err);
  }
  sqlite3_busy_timeout(db_, 2000);  // a test reads the file with the sqlite3 shell meanwhile
  sqlite3_stmt* st = nullptr;
  int tables = 0;
  if (sqlite3_prepare_v2(db_, "select count(*) from sqlite_master where type='table'", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    tables = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  if (tables == 0) {
    char* err = nullptr;
    if (sqlite3_exec(db_, schemaSql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string text = err ? err : "unknown error";
      sqlite3_free(err);
      // The destructor does not run when a constructor throws, so the handle is released here.
      sqlite3_close(db_);
      db_ = nullptr;
      throw std::runtime_error("fake sql: schema failed: " + text);
    }
  }
}

SqlBackend::~SqlBackend() { sqlite3_close(db_); }

SqlReply SqlBackend::execute(uint32_t command, const std::vector<uint8_t>& body) {
  switch (command) {
    case kHeartbeat:
      return {};
    case kQueryText:
    case kExecText: {
      std::optional<std::string> sql = decodeSqlTextBody(body);
      if (!sql) return failed("", "malformed SQL-text body");
      return command == kQueryText ? query(*sql) : exec(*sql);
    }
    case kDml: {
      if (body.size() < 4) return failed("", "DML body without its size");
      const uint64_t n = uint32_t(body[0] | body[1] << 8 | body[2] << 16 | uint32_t(body[3]) << 24);
      vyr_msg::libsqlite::sqlite::CMD_DB_DML_request request;
      // The size check above keeps the subtraction from wrapping. Bytes after the announced
      // message are ignored.
      if (n > body.size() - 4 || !request.ParseFromArray(body.data() + 4, int(n)))
        return failed("", "DML body does not parse");
      return exec(request.sql());
    }
    default:
      return {};
  }
}

SqlReply SqlBackend::exec(const std::string& sql) {
  std::lock_guard<std::mutex> lock(mutex_);
  char* err = nullptr;
  // Stops at the first failing statement; earlier ones keep their effect unless the text opened a
  // transaction. Without a callback, rows are dropped.
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return failed(sql, text);
  }
  SqlReply r;
  r.sql = sql;
  return r;
}

SqlReply SqlBackend::query(const std::string& sql) {
  std::lock_guard<std::mutex> lock(mutex_);
  SqlReply r;
  r.sql = sql;
  std::vector<uint8_t> cells;
  uint32_t rows = 0, columns = 0, changes = 0;
  bool returnedColumns = false;
  const char* tail = sql.c_str();
  while (*tail) {
    sqlite3_stmt* st = nullptr;
    // Compiles one statement and moves tail past it, which is what advances the loop.
    if (sqlite3_prepare_v2(db_, tail, -1, &st, &tail) != SQLITE_OK) return failed(sql, sqlite3_errmsg(db_));
    if (!st) continue;  // whitespace or a comment
    const int n = sqlite3_column_count(st);
    std::vector<uint8_t> these;
    std::vector<bool> integer;
    uint32_t count = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      // Decided once, on the first row, so that a column keeps one encoding throughout.
      if (integer.empty())
        for (int c = 0; c < n; ++c) integer.push_back(integerColumn(st, c));
      for (int c = 0; c < n; ++c) {
        // Keeps the low 32 bits: -1 becomes FFFFFFFF, and a NULL in an integer column becomes 0.
        if (integer[size_t(c)]) put32(these, uint32_t(sqlite3_column_int64(st, c)));
        else putText(these, st, c);
      }
      ++count;
    }
    if (rc != SQLITE_DONE) {
      // Copied before finalizing, since later calls on the handle may replace the message.
      std::string err = sqlite3_errmsg(db_);
      sqlite3_finalize(st);
      return failed(sql, err);
    }
    // Tests columns rather than rows, so a final select that finds nothing still replaces an
    // earlier result.
    if (n > 0) {
      returnedColumns = true;
      rows = count;
      columns = uint32_t(n);
      cells = std::move(these);
    } else {
      changes += uint32_t(sqlite3_changes(db_));
    }
    sqlite3_finalize(st);
  }
  // Two updates touching 3 and 2 rows answer rows = 5, columns = 0; after any select the change
  // count is unused.
  if (!returnedColumns) {
    rows = changes;
    columns = 0;
  }
  put32(r.body, rows);
  put32(r.body, columns);
  r.body.insert(r.body.end(), cells.begin(), cells.end());
  return r;
}

}  // namespace fakes
