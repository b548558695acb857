// CppSQLite3Exception: an SQLite result code (or 1000 for the wrapper's own errors) with the
// message "<name of the code>[<code>]: <description>".
//
// Contract: codes 0-25, 100 and 101 are named after their SQLite constants, 1000 is
// "CPPSQLITE_ERROR", every other code (26, "file is not a database", included) is
// "UNKNOWN_ERROR". A missing description leaves the message ending in ": ". When told that it
// owns the description, the constructor frees it with sqlite3_free.
//
// Thread-safety: an immutable value after construction.
#pragma once

#include <exception>
#include <string>

inline constexpr int kCppSqliteError = 1000;

class CppSQLite3Exception : public std::exception {
 public:
  CppSQLite3Exception(int code, const char* description, bool ownsDescription = false);
  ~CppSQLite3Exception() override = default;

  int errorCode() const { return code_; }
  const char* errorMessage() const { return message_.c_str(); }
  const char* what() const noexcept override { return message_.c_str(); }

  static const char* errorCodeAsString(int code);

 private:
  int code_;
  std::string message_;
};
