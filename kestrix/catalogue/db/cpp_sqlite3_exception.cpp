/*
 * Builds the whole message in the constructor, so the exception stays valid after the connection
 * is closed: code 5 with "database is locked" gives "SQLITE_BUSY[5]: database is locked".
 */
#include "kestrix/catalogue/db/cpp_sqlite3_exception.h"

#include <sqlite3.h>

CppSQLite3Exception::CppSQLite3Exception(int code, const char* description, bool ownsDescription)
    : code_(code) {
  message_ = errorCodeAsString(code);
  message_ += "[" + std::to_string(code) + "]: ";
  if (description) message_ += description;
  // Freed only after the text has been copied into message_.
  if (ownsDescription && description) sqlite3_free(const_cast<char*>(description));
}

const char* CppSQLite3Exception::errorCodeAsString(int code) {
  // Indexed by the code itself, so the order must follow SQLite's numbering: entry 5 is
  // SQLITE_BUSY. Extended codes such as 522 lie outside the table and end as "UNKNOWN_ERROR".
  static const char* const names[] = {
      "SQLITE_OK",       "SQLITE_ERROR",    "SQLITE_INTERNAL", "SQLITE_PERM",
      "SQLITE_ABORT",    "SQLITE_BUSY",     "SQLITE_LOCKED",   "SQLITE_NOMEM",
      "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR",   "SQLITE_CORRUPT",
      "SQLITE_NOTFOUND", "SQLITE_FULL",     "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",
      "SQLITE_EMPTY",    "SQLITE_SCHEMA",   "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
      "SQLITE_MISMATCH", "SQLITE_MISUSE",   "SQLITE_NOLFS",    "SQLITE_AUTH",
      "SQLITE_FORMAT",   "SQLITE_RANGE"};
  if (code >= 0 && code < int(sizeof names / sizeof names[0])) return names[code];
  if (code == SQLITE_ROW) return "SQLITE_ROW";
  if (code == SQLITE_DONE) return "SQLITE_DONE";
  if (code == kCppSqliteError) return "CPPSQLITE_ERROR";
  return "UNKNOWN_ERROR";
}
