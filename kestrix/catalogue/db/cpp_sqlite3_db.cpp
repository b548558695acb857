/*
 * Wraps one SQLite handle and turns result codes into CppSQLite3Exception. Open comes first, then
 * SetKey, then statements; Query builds on Prepare, and QueryInt on Query. Statements must be
 * finalized before Close, because sqlite3_close refuses with SQLITE_BUSY while one is outstanding.
 */
#include "kestrix/catalogue/db/cpp_sqlite3_db.h"

#include <sqlite3.h>

#include <cctype>
#include <climits>

#include "kestrix/catalogue/db/codec_vfs.h"
#include "kestrix/catalogue/db/cpp_sqlite3_exception.h"

namespace {

// atoi with saturation at the int limits instead of undefined overflow.
int saturatingAtoi(const char* text) {
  if (!text) return 0;
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    // Stops long before value can overflow. The bound is 2147483648 and not INT_MAX, so
    // "-2147483648" still gives INT_MIN, while "99999999999" stops at 9999999999 and becomes
    // INT_MAX.
    if (value > 1LL + INT_MAX) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return int(value);
}

}  // namespace

CppSQLite3DB::CppSQLite3DB(int busyTimeoutMs) : busyTimeoutMs_(busyTimeoutMs) {}

CppSQLite3DB::~CppSQLite3DB() { Close(); }

void CppSQLite3DB::Open(const std::string& path) {
  int rc = sqlite3_open_v2(path.c_str(), &handle_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           kxcodec::vfsName());
  if (rc != SQLITE_OK) {
    // Built before Close, because the message text belongs to the handle.
    CppSQLite3Exception error(rc, handle_ ? sqlite3_errmsg(handle_) : sqlite3_errstr(rc));
    Close();
    throw error;
  }
  sqlite3_busy_timeout(handle_, busyTimeoutMs_);
}

int CppSQLite3DB::SetKey(const void* key, int keyLen) {
  checkOpen();
  return kxcodec::setKey(handle_, "main", key, keyLen);
}

void CppSQLite3DB::Close() {
  if (handle_) {
    sqlite3_close(handle_);
    handle_ = nullptr;
  }
}

void CppSQLite3DB::checkOpen() const {
  if (!handle_) throw CppSQLite3Exception(kCppSqliteError, "Database not open");
}

int CppSQLite3DB::Execute(const std::string& sql) {
  checkOpen();
  char* error = nullptr;
  int rc = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &error);
  // The text was allocated by sqlite3_exec, so the exception is told to free it.
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, error, true);
  return sqlite3_changes(handle_);
}

sqlite3_stmt* CppSQLite3DB::Prepare(const std::string& sql) {
  checkOpen();
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare(handle_, sql.c_str(), -1, &statement, nullptr);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, nullptr);
  return statement;
}

CppSQLite3Query CppSQLite3DB::Query(const std::string& sql) {
  checkOpen();
  sqlite3_stmt* statement = Prepare(sql);
  if (!statement) return CppSQLite3Query(handle_, nullptr, true);  // only blanks or comments
  int rc = sqlite3_step(statement);
  if (rc == SQLITE_DONE) return CppSQLite3Query(handle_, statement, true);
  if (rc == SQLITE_ROW) return CppSQLite3Query(handle_, statement, false);
  // With statements from sqlite3_prepare, sqlite3_step reports most failures as plain
  // SQLITE_ERROR; sqlite3_finalize returns the specific code, and the message is read after it.
  rc = sqlite3_finalize(statement);
  throw CppSQLite3Exception(rc, sqlite3_errmsg(handle_));
}

int CppSQLite3DB::QueryInt(const std::string& sql) {
  CppSQLite3Query query = Query(sql);
  // An empty statement arrives here with Eof() set, so it throws as well.
  if (query.Eof() || query.NumFields() < 1) {
    throw CppSQLite3Exception(kCppSqliteError, "Invalid scalar query");
  }
  return saturatingAtoi(query.ColumnText(0));
}
