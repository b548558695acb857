// Bulk insert and cold full scan through the encrypting file system and through plain SQLite.
// usage: bench_localdb DIR ROWS RUNS   -> prints "<mode> <insert ms> <scan ms> <open ms>" per mode
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kestrix/catalogue/db/codec_vfs.h"
#include "kestrix/catalogue/db/db_key.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the same insert and full-scan workload on one SQLite file through the encrypting file
// system and on another through the default one. Each run deletes its file, creates and fills the
// table, closes it, then reopens it for the scan. Opening goes through one helper, which selects
// the file system and sets the key when encryption is wanted. The lowest insert, scan and open
// times are kept per mode.
double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// SQLITE_ROW and SQLITE_DONE pass too, so step results can be checked here as well as plain calls.
void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    std::exit(1);
  }
}

sqlite3* openDb(const std::string& path, bool codec, double* openMs) {
  // Derived once, on the first call, and before the clock starts, so key derivation is not part of
  // the open time.
  static const auto key = DeriveDbKey(DefaultDbKeyText());
  auto start = Clock::now();
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        codec ? kxcodec::vfsName() : nullptr),
        db, "open");
  // The key is set before the first statement runs on the connection, since that statement may
  // already need to read the file.
  if (codec) check(kxcodec::setKey(db, "main", key.data(), int(key.size())), db, "key");
  sqlite3_exec(db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);  // the same for both
  if (openMs) *openMs = msSince(start);
  return db;
}

// The start values exceed any real time, so the first run replaces them. Each field keeps its own
// minimum, so the three may come from different runs.
struct Result {
  double insert = 1e18, scan = 1e18, open = 1e18;
};

void runOnce(const std::string& path, bool codec, int rows, Result* best) {
  // Without this, CREATE TABLE would fail on the second run because the table would already exist.
  std::remove(path.c_str());
  sqlite3* db = openDb(path, codec, nullptr);
  check(sqlite3_exec(db,
                     "CREATE TABLE tGameList(GID INTEGER NOT NULL, gsize INTEGER DEFAULT 0, status "
                     "INTEGER DEFAULT 0, gname TEXT NOT NULL, gsvrpath TEXT, gupdatetime INTEGER "
                     "DEFAULT 0, torrent TEXT, PRIMARY KEY (GID ASC))",
                     nullptr, nullptr, nullptr),
        db, "create");
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO tGameList VALUES(?,?,?,?,?,?,?)", -1, &insert, nullptr), db,
        "prepare");
  auto start = Clock::now();
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  for (int i = 1; i <= rows; ++i) {
    std::string name = "game number " + std::to_string(i);
    std::string path = "D:\\mydepot\\" + std::to_string(i) + "\\";
    sqlite3_bind_int(insert, 1, i);
    // Widened before multiplying: row 2048 already gives 2147483648, one more than an int holds.
    sqlite3_bind_int64(insert, 2, int64_t(i) * 1048576);
    sqlite3_bind_int(insert, 3, i % 8);
    // Copied by SQLite, because a binding survives the reset while `name` and `path` end with the
    // iteration. The literal bound below lives for the whole program and needs no copy.
    sqlite3_bind_text(insert, 4, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 5, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 6, 1700000000 + i);
    sqlite3_bind_text(insert, 7, "a17e3c95d20b4f68e91c7d04b6a25f3e", -1, SQLITE_STATIC);
    check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  // Covers BEGIN, building and binding the values, and COMMIT, but not creating the table or
  // preparing the statement.
  best->insert = std::min(best->insert, msSince(start));
  sqlite3_finalize(insert);
  sqlite3_close(db);

  double openMs = 0;
  db = openDb(path, codec, &openMs);  // a new connection: nothing cached
  best->open = std::min(best->open, openMs);
  sqlite3_stmt* scan = nullptr;
  start = Clock::now();
  check(sqlite3_prepare_v2(db, "SELECT * FROM tGameList", -1, &scan, nullptr), db, "prepare");
  int64_t sum = 0;
  int rc;
  while ((rc = sqlite3_step(scan)) == SQLITE_ROW) {
    // Asking for the byte length makes SQLite fetch each column and turn integers into text. Row 1
    // adds 1 + 7 + 1 + 13 + 13 + 10 + 32 = 77.
    for (int c = 0; c < sqlite3_column_count(scan); ++c) sum += sqlite3_column_bytes(scan, c);
  }
  // The loop ends on SQLITE_DONE or on an error; only the former gets past this check.
  check(rc, db, "scan");
  best->scan = std::min(best->scan, msSince(start));
  sqlite3_finalize(scan);
  sqlite3_close(db);
  // A scan that yielded no bytes, as with ROWS 0, ends the program without printing times.
  if (sum == 0) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_localdb DIR ROWS RUNS\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int rows = std::atoi(argv[2]), runs = std::atoi(argv[3]);
  Result plain, codec;
  for (int r = 0; r < runs; ++r) {  // interleaved, so both see the same machine state
    runOnce(dir + "/plain.db", false, rows, &plain);
    runOnce(dir + "/codec.db", true, rows, &codec);
  }
  std::printf("codec %.1f %.1f %.1f\n", codec.insert, codec.scan, codec.open);
  std::printf("plain %.1f %.1f %.1f\n", plain.insert, plain.scan, plain.open);
  return 0;
}
