/*
 * Keeps one encrypted SQLite connection and runs SQL on it for several threads, one call at a time
 * under mutex_. Opening derives the key, moves an older plain file in when no database exists yet,
 * sets the key before the first statement and then adds the columns the table lacks. Execute,
 * QueryInt, Query and ForEachRow share one pattern: skip an empty text, lock, check db_, count the
 * statement and turn SQLite exceptions into return values. Query copies rows into maps, while
 * ForEachRow lends a cursor over the running statement.
 */
#include "kestrix/catalogue/db/local_game_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "kestrix/catalogue/db/codec_vfs.h"
#include "kestrix/catalogue/db/cpp_sqlite3_db.h"
#include "kestrix/catalogue/db/cpp_sqlite3_exception.h"
#include "kestrix/catalogue/db/db_key.h"
#include "kestrix/catalogue/lifetime/process_objects.h"
#include "kestrix/common/log.h"
#include "platform/paths.h"

#ifndef KX_LEGACY_DB_DIR
#define KX_LEGACY_DB_DIR "/var/lib/kestrix"
#endif

namespace {

// A table made from this text still lacks idcdate, idcclick and cleardir; Open adds them right
// afterwards, so new and old files go through the same steps.
const char* const kCreateTable =
    "CREATE TABLE IF NOT EXISTS \"tGameList\" (GID INTEGER NOT NULL,gsize INTEGER DEFAULT "
    "0,autoupdate INTEGER DEFAULT 1, status INTEGER DEFAULT 0, gname TEXT NOT NULL,galias "
    "TEXT,gsvrpath TEXT,gclipath TEXT,grungame TEXT, idcver INTEGER DEFAULT 0,svrver INTEGER "
    "DEFAULT 0,idcuptime INTEGER DEFAULT 0,gfirstdowntime INTEGER DEFAULT 0, gupdatetime "
    "INTEGER DEFAULT 0, gmemo TEXT,gprogress TEXT,gprogress2 TEXT, torrent TEXT, gconfig TEXT, "
    "PRIMARY KEY (GID ASC));";

// Separate from the object's mutex_, because Configure is meant to run before the process-wide
// object exists.
std::mutex gConfigureMutex;
LocalGameDbSettings gSettings;

// Changes only A to Z and leaves other bytes alone, so UTF-8 names stay intact and the locale has
// no influence.
std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

// The destructor wipes the key on every way out of Open, including the return from its catch
// block.
struct KeyBytes {
  std::array<uint8_t, kDbKeyBytes> bytes;
  ~KeyBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

int fsyncPath(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return errno;
  // errno is saved before close(), which may overwrite it.
  int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".", so the result can always be opened
// as a folder name.
std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Names of the columns of tGameList as the table declares them.
std::vector<std::string> tableColumns(CppSQLite3DB& db) {
  std::vector<std::string> names;
  CppSQLite3Query query = db.Query("PRAGMA table_info([tGameList])");
  const int nameColumn = query.ColumnIndex("name");
  for (; !query.Eof(); query.NextRow()) {
    const char* text = query.ColumnText(nameColumn);
    names.emplace_back(text ? text : "");
  }
  return names;
}

// The declared type of the column ("" when it has none), by which its NULLs read.
std::string_view declaredType(const CppSQLite3Query& query, int column) {
  // SQLite reports a declared type only for a plain table column; an expression such as count(*)
  // has none.
  const char* declared = query.FieldDeclType(column);
  return declared ? declared : "";
}

util::Any columnValue(const CppSQLite3Query& query, int column) {
  // SQLite attaches the kind to each value and not to the column, so it is asked for again on each
  // row. The case taken also fixes the C++ type that a later Cast has to name.
  switch (query.ColumnType(column)) {
    case SQLITE_INTEGER:
      return query.ColumnInt(column);
    case SQLITE_FLOAT:
      return query.ColumnDouble(column);
    case SQLITE_TEXT: {
      const char* text = query.ColumnText(column);
      return std::string(text ? text : "");
    }
    case SQLITE_BLOB: {
      int length = 0;
      const unsigned char* blob = query.ColumnBlob(column, &length);
      // SQLite returns a null pointer for a blob of length zero; both ends are then null and the
      // vector is empty.
      return std::vector<unsigned char>(blob, blob + (blob ? length : 0));
    }
    default: {
      // The declared type is compared exactly, so a NULL in a column declared "INT" or "integer"
      // gives nullptr and not 0.
      const std::string_view type = declaredType(query, column);
      if (type == "INTEGER") return 0;
      if (type == "FLOAT") return 0.0;
      if (type == "TEXT") return std::string();
      if (type == "BLOB") return std::vector<unsigned char>();
      return nullptr;
    }
  }
}

// Whether a NULL in the column reads as the declared type `type` (see columnValue).
bool nullReadsAs(const CppSQLite3Query& query, int column, std::string_view type) {
  return declaredType(query, column) == type;
}

// The names of the query's columns in lower case, in column order.
std::vector<std::string> lowerFieldNames(const CppSQLite3Query& query) {
  std::vector<std::string> names;
  for (int i = 0; i < query.NumFields(); ++i) {
    const char* name = query.FieldName(i);
    names.push_back(lowerAscii(name ? name : ""));
  }
  return names;
}

}  // namespace

std::optional<int> LocalGameDb::RowCursor::Int(size_t i) const {
  const int column = columns_.at(i);
  switch (query_.ColumnType(column)) {
    case SQLITE_INTEGER: return query_.ColumnInt(column);
    case SQLITE_NULL: return nullReadsAs(query_, column, "INTEGER") ? std::optional<int>(0) : std::nullopt;
    // Other kinds are refused and not converted: a cell holding the text "12" or the float 12.0
    // gives no int.
    default: return std::nullopt;
  }
}

std::optional<std::string_view> LocalGameDb::RowCursor::Text(size_t i) const {
  const int column = columns_.at(i);
  switch (query_.ColumnType(column)) {
    case SQLITE_TEXT: {
      const char* text = query_.ColumnText(column);
      // Nothing is copied; the view points into memory that SQLite may reuse at the next step.
      return std::string_view(text ? text : "");
    }
    case SQLITE_NULL:
      return nullReadsAs(query_, column, "TEXT") ? std::optional<std::string_view>("") : std::nullopt;
    default: return std::nullopt;
  }
}

util::Any LocalGameDb::RowCursor::Value(size_t i) const { return columnValue(query_, columns_.at(i)); }

LocalGameDb& LocalGameDb::Instance() {
  // Never destroyed: threads that outlive main() may still hold the mutex.
  static LocalGameDb* instance = [] {
    LocalGameDbSettings settings;
    {
      // Copied in a scope of its own, so that gConfigureMutex is not held while the database
      // opens.
      std::lock_guard lock(gConfigureMutex);
      settings = gSettings;
    }
    auto* db = new LocalGameDb(std::move(settings));
    db->Open();
    // The exit handler and the ordered shutdown may both run; whichever comes second finds db_
    // already empty and has nothing to close.
    std::atexit([] { Instance().teardown(); });
    kestrix::RegisterShutdown(kestrix::ShutdownStage::LocalDatabase, "LocalGameDb", [](bool) { Instance().Close(); });
    return db;
  }();
  return *instance;
}

void LocalGameDb::Configure(LocalGameDbSettings settings) {
  std::lock_guard lock(gConfigureMutex);
  gSettings = std::move(settings);
}

LocalGameDb::LocalGameDb(LocalGameDbSettings settings) : settings_(std::move(settings)) {
  // Empty settings are filled in here, except dataDir, which DatabasePath resolves on each call.
  if (settings_.legacyDir.empty()) settings_.legacyDir = KX_LEGACY_DB_DIR;
  if (settings_.keyText.empty()) settings_.keyText = std::string(DefaultDbKeyText());
}

LocalGameDb::~LocalGameDb() { OPENSSL_cleanse(settings_.keyText.data(), settings_.keyText.size()); }

std::string LocalGameDb::DatabasePath() const {
  std::string dir = settings_.dataDir.empty() ? platform::dataDir() : settings_.dataDir;
  return platform::joinPath(dir, "kestrix.dat");
}

void LocalGameDb::teardown() {
  std::lock_guard lock(mutex_);
  // Closed explicitly, since resetting a shared pointer ends the connection only when no other
  // owner is left.
  if (db_) db_->Close();
  db_.reset();
}

int LocalGameDb::Open() {
  // Held for the whole opening, so other threads' statements wait until the table is complete. The
  // steps below use db_ directly, because Execute would lock this non-recursive mutex a second
  // time.
  std::lock_guard lock(mutex_);
  if (db_) return 0;
  db_ = std::make_shared<CppSQLite3DB>(60000);
  const std::string path = DatabasePath();
  // A folder left here would count as an existing file, which skips the migration, and SQLite
  // could not open it.
  if (isDirectory(path)) ::rmdir(path.c_str());  // only an empty one goes
  KeyBytes key{DeriveDbKey(settings_.keyText)};
  try {
    // Runs only while there is no database file, so an old file that turns up later cannot replace
    // newer data.
    if (!exists(path)) migrateLegacyFile(path, key.bytes.data());
    // A path SQLite cannot take must not end in a private temporary database.
    if (int limit = sqlite3_vfs_find(kxcodec::vfsName())->mxPathname; int(path.size()) >= limit) {
      throw CppSQLite3Exception(
          SQLITE_CANTOPEN,
          fmt::format("database path needs {} bytes, more than {}: {}", path.size() + 1, limit, path)
              .c_str());
    }
    db_->Open(path);
    // The key must be set before the first statement reads the file, or SQLite would find
    // encrypted pages it cannot make sense of.
    db_->SetKey(key.bytes.data(), kDbKeyBytes);
    db_->Execute(kCreateTable);
    // Read once, before the ALTER statements. The list need not be refreshed for widenTable,
    // because none of the columns added here is among those it looks for.
    const std::vector<std::string> columns = tableColumns(*db_);
    auto has = [&](std::string_view name) { return std::find(columns.begin(), columns.end(), name) != columns.end(); };
    const bool hasIdcDate = has("idcdate"), hasIdcClick = has("idcclick"), hasClearDir = has("cleardir"),
               hasFirstDownTime = has("gfirstdowntime");
    if (!hasIdcDate) db_->Execute("ALTER TABLE tGameList ADD COLUMN idcdate INTEGER DEFAULT 0;");
    if (!hasIdcClick) db_->Execute("ALTER TABLE tGameList ADD COLUMN idcclick INTEGER DEFAULT 0;");
    if (!hasClearDir) db_->Execute("ALTER TABLE tGameList ADD COLUMN cleardir INTEGER DEFAULT 0;");
    if (!hasFirstDownTime) {
      db_->Execute("ALTER TABLE tGameList ADD COLUMN gfirstdowntime INTEGER DEFAULT 0;");
      // Existing games take over gupdatetime, since the default would leave them at 0. This
      // belongs in the branch that adds the column; on every start it would overwrite values
      // stored since.
      db_->Execute("UPDATE tGameList SET gfirstdowntime=gupdatetime;");
    }
    // SQL errors of a single column are logged inside and do not reach the catch below, so Open
    // still returns 0.
    widenTable(columns);
  } catch (const CppSQLite3Exception& e) {
    kxlog()->error("check db table error, code: {:d}, desc: {:s}", e.errorCode(), e.errorMessage());
    return e.errorCode();
  }
  return 0;
}

// Adds the text columns that tables of older versions lack. Each column stands alone: one
// that cannot be added does not keep the others out.
void LocalGameDb::widenTable(const std::vector<std::string>& columns) {
  std::vector<std::string> wanted = {"gprogress", "gprogress2", "torrent", "galias", "gconfig"};
  // SQLite ignores case in column names, so a column declared "GConfig" has to count as present;
  // adding gconfig beside it would fail as a duplicate.
  for (const std::string& column : columns) std::erase(wanted, lowerAscii(column));
  for (const std::string& name : wanted) {
    try {
      db_->Execute(fmt::format("ALTER TABLE tGameList ADD COLUMN {} TEXT", name));
    } catch (const CppSQLite3Exception& e) {
      kxlog()->error("alter tables error, code: {:d}, desc: {:s}", e.errorCode(), e.errorMessage());
    }
  }
}

// Moves an unencrypted database of an older version in, encrypted. The copy is checked before
// it takes the place of "kestrix.dat"; until then, and whenever something fails, the old file
// stays where it was.
void LocalGameDb::migrateLegacyFile(const std::string& dbPath, const uint8_t* key) {
  const std::string legacy = platform::joinPath(settings_.legacyDir, "dat");
  if (!exists(legacy) || isDirectory(legacy)) return;
  // Built beside the target, so that the rename stays within one folder and replaces the name in
  // one step. The unlink clears what an interrupted run may have left.
  const std::string temp = dbPath + ".tmp";
  ::unlink(temp.c_str());
  std::string error;
  int rc = kxcodec::encryptPlainFile(legacy, temp, key, kDbKeyBytes, &error);
  if (rc == SQLITE_OK) {
    // The content must reach the disk before the rename, or a power cut could leave kestrix.dat
    // naming an incomplete file.
    if (int err = fsyncPath(temp, O_RDONLY); err != 0) {
      rc = SQLITE_IOERR;
      error = fmt::format("fsync: {}", std::strerror(err));
    } else if (::rename(temp.c_str(), dbPath.c_str()) != 0) {
      rc = SQLITE_IOERR;
      error = fmt::format("rename: {}", std::strerror(errno));
    }
  }
  if (rc != SQLITE_OK) {
    ::unlink(temp.c_str());
    kxlog()->error("move old database {} failed, code: {:d}, desc: {:s}; the old file is kept",
                   legacy, rc, error);
    return;
  }
  // Syncing the folder makes the rename itself lasting before the old file is deleted; in the
  // reverse order a power cut could lose both.
  fsyncPath(parentOf(dbPath), O_RDONLY | O_DIRECTORY);
  // A failure here does not undo the move: kestrix.dat exists now, so the next Open does not
  // migrate again.
  if (::unlink(legacy.c_str()) != 0) {
    kxlog()->warn("old database {} moved in, but it cannot be removed: {}", legacy,
                  std::strerror(errno));
  } else {
    kxlog()->info("old database {} moved to {} and encrypted", legacy, dbPath);
  }
}

void LocalGameDb::Close() {
  // Waits for a running statement, which holds the mutex to its end.
  std::lock_guard lock(mutex_);
  db_.reset();
}

int LocalGameDb::Execute(const std::string& sql, int* sqliteCode) {
  int ignored;
  // Binds to a local when the caller passes no pointer, so the code below can assign without a
  // null check.
  int& code = sqliteCode ? *sqliteCode : ignored;
  code = SQLITE_OK;
  if (sql.empty()) return 0;
  std::lock_guard lock(mutex_);
  if (!db_) {
    // The return value 0 could also mean that nothing was changed; the code -1 tells the closed
    // case apart.
    code = -1;
    return 0;
  }
  // Relaxed order is enough, as the counter guards no other data; it is atomic because
  // StatementCount reads it without the mutex.
  statements_.fetch_add(1, std::memory_order_relaxed);
  try {
    return db_->Execute(sql);
  } catch (const CppSQLite3Exception& e) {
    code = e.errorCode();
    kxlog()->error("execute sql error:({:d}), {:s} '{:s}'", e.errorCode(), e.errorMessage(), sql);
    return -1;
  }
}

int LocalGameDb::QueryInt(const std::string& sql, int* sqliteCode) {
  int ignored;
  int& code = sqliteCode ? *sqliteCode : ignored;
  code = SQLITE_OK;
  if (sql.empty()) return 0;
  std::lock_guard lock(mutex_);
  if (!db_) {
    code = -1;
    return -1;
  }
  statements_.fetch_add(1, std::memory_order_relaxed);
  try {
    return db_->QueryInt(sql);
  } catch (const CppSQLite3Exception& e) {
    code = e.errorCode();
    kxlog()->error("execute sql error:({:d}), {:s} '{:s}'", e.errorCode(), e.errorMessage(), sql);
    // -1 may also be a stored value or an empty result, so a caller that must know needs
    // sqliteCode.
    return -1;
  }
}

bool LocalGameDb::InTransaction() {
  std::lock_guard lock(mutex_);
  // SQLite switches autocommit off at BEGIN and on again at COMMIT or ROLLBACK, so 0 means that a
  // transaction is open.
  return db_ && db_->handle() && sqlite3_get_autocommit(db_->handle()) == 0;
}

int LocalGameDb::Query(const std::string& sql, std::vector<std::shared_ptr<DbRow>>& rows,
                       std::vector<std::string>* columns) {
  // Emptied before the early returns, so a caller never finds the rows of an earlier query.
  rows.clear();
  if (columns) columns->clear();
  if (sql.empty()) return 0;
  std::lock_guard lock(mutex_);
  if (!db_) return -1;
  statements_.fetch_add(1, std::memory_order_relaxed);
  try {
    CppSQLite3Query query = db_->Query(sql);
    const std::vector<std::string> names = lowerFieldNames(query);
    if (columns) *columns = names;
    for (; !query.Eof(); query.NextRow()) {
      auto row = std::make_shared<DbRow>();
      for (int i = 0; i < query.NumFields(); ++i) row->emplace(names[size_t(i)], columnValue(query, i));
      rows.push_back(std::move(row));
    }
    return int(rows.size());
  } catch (const CppSQLite3Exception& e) {
    kxlog()->error("execute sql error:({:d}), {:s} '{:s}'", e.errorCode(), e.errorMessage(), sql);
    return -1;
  }
}

int LocalGameDb::ForEachRow(const std::string& sql, const std::vector<std::string>& names,
                            const std::function<bool(const RowCursor&)>& onRow) {
  if (sql.empty()) return 0;
  std::lock_guard lock(mutex_);
  if (!db_) return -1;
  statements_.fetch_add(1, std::memory_order_relaxed);
  try {
    CppSQLite3Query query = db_->Query(sql);
    const std::vector<std::string> fields = lowerFieldNames(query);
    std::vector<int> columns;
    for (const std::string& name : names) {
      const auto it = std::find(fields.begin(), fields.end(), lowerAscii(name));
      if (it == fields.end()) {
        kxlog()->warn("query has no column {:s}: '{:s}'", name, sql);
        return -1;
      }
      columns.push_back(int(it - fields.begin()));
    }
    // Holds references to the query and the positions, so one cursor serves all rows: each NextRow
    // changes what it reads.
    const RowCursor cursor(query, columns);
    int count = 0;
    for (; !query.Eof(); query.NextRow()) {
      // Counted before the call, so the row on which onRow stops is included: stopping at the
      // third row returns 3.
      ++count;
      if (!onRow(cursor)) break;
    }
    return count;
  } catch (const CppSQLite3Exception& e) {
    kxlog()->error("execute sql error:({:d}), {:s} '{:s}'", e.errorCode(), e.errorMessage(), sql);
    return -1;
  }
}
