// AddTasks of N games from an encrypted kestrix.dat, and a plaintext copy of the same rows with
// the same SELECT text for the sqlite3 command-line anchor.
// usage: bench_download_queue DIR N RUNS
// Writes DIR/plain.db and DIR/select.sql; prints "addtasks <best ms> <statements> <queued>".
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include <spdlog/spdlog.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/download/manager/p2p_manager.h"

namespace {

// Times how long the download manager takes to queue a set of games read from the local database,
// and prepares a plain SQLite copy for an outside comparison. The database is first filled with
// generated games; the id set, the SELECT text and the plain copy then all come from those same
// rows. Only the AddTasks call lies between the clock readings. The SQLite helper accepts
// SQLITE_DONE as well as SQLITE_OK, since a finished INSERT step returns the former.
void check(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE) return;
  std::fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_download_queue DIR N RUNS\n");
    return 2;
  }
  spdlog::set_level(spdlog::level::warn);
  const std::string dir = argv[1];
  const uint32_t n = uint32_t(std::strtoul(argv[2], nullptr, 10));
  const int runs = std::atoi(argv[3]);

  LocalGameDb db(LocalGameDbSettings{dir, dir + "/no-legacy", ""});
  if (db.Open() != 0) return 1;
  // One transaction around all the inserts, so the fill does not pay for a commit per row.
  db.Execute("BEGIN");
  for (uint32_t gid = 1; gid <= n; ++gid) {
    db.Execute("INSERT INTO tGameList (gid,gname,gsvrpath,idcver,svrver,gsize,status,torrent,idcclick) VALUES (" +
               std::to_string(gid) + ",'游戏" + std::to_string(gid) + "','D:\\mydepot\\g" + std::to_string(gid) +
               "\\',3,2,1048576,1,'" + std::string(60, 'a') + "'," + std::to_string(gid % 97) + ")");
  }
  db.Execute("COMMIT");

  std::set<uint32_t> ids;
  std::string list;
  for (uint32_t gid = 1; gid <= n; ++gid) {
    ids.insert(gid);
    // The comma goes in front of each id but the first, so N = 3 gives "1,2,3".
    list += (list.empty() ? "" : ",") + std::to_string(gid);
  }
  const std::string columns = "gid,gname,gsvrpath,idcver,gsize,status,gfirstdowntime,gupdatetime,torrent,idcclick";
  std::ofstream(dir + "/select.sql") << "SELECT " << columns << " FROM tGameList WHERE gid in (" << list << ");\n";

  // The plaintext copy: the same rows of the selected columns.
  sqlite3* plain = nullptr;
  check(sqlite3_open((dir + "/plain.db").c_str(), &plain), plain, "open plain");
  // The BEGIN at the end of this script stays open across the row loop until the COMMIT below.
  // CREATE TABLE has no IF NOT EXISTS, so DIR must not already hold a plain.db with this table.
  check(sqlite3_exec(plain,
                     "CREATE TABLE tGameList (gid INTEGER PRIMARY KEY, gname TEXT, gsvrpath TEXT, idcver INTEGER, "
                     "gsize INTEGER, status INTEGER, gfirstdowntime INTEGER, gupdatetime INTEGER, torrent TEXT, "
                     "idcclick INTEGER); BEGIN;",
                     nullptr, nullptr, nullptr),
        plain, "create plain");
  std::vector<std::shared_ptr<DbRow>> rows;
  db.Query("SELECT " + columns + " FROM tGameList", rows);
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(plain, "INSERT INTO tGameList VALUES (?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr), plain,
        "prepare");
  for (const auto& row : rows) {
    int i = 1;
    // Values are bound by position, so this order must match both the CREATE TABLE above and
    // `columns`. SQLite numbers parameters from 1.
    for (const char* c : {"gid", "gname", "gsvrpath", "idcver", "gsize", "status", "gfirstdowntime", "gupdatetime",
                          "torrent", "idcclick"}) {
      const auto& v = row->at(c);
      if (v.Is<int>()) sqlite3_bind_int(insert, i, v.Cast<int>());
      else if (v.Is<std::string>()) sqlite3_bind_text(insert, i, v.Cast<std::string>().c_str(), -1, SQLITE_TRANSIENT);
      else sqlite3_bind_null(insert, i);
      ++i;
    }
    check(sqlite3_step(insert), plain, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  check(sqlite3_exec(plain, "COMMIT;", nullptr, nullptr, nullptr), plain, "commit");
  sqlite3_close(plain);

  double best = 1e12;
  uint64_t statements = 0;
  size_t queued = 0;
  for (int r = 0; r < runs; ++r) {
    kcore::ManagerServices services;
    services.tasks.db = &db;
    // A new manager and an empty `out` for each run, so no run begins with the tasks an earlier
    // manager held.
    kcore::P2pManager manager(services);
    std::set<uint32_t> out;
    const uint64_t before = db.StatementCount();
    const auto t0 = std::chrono::steady_clock::now();
    manager.AddTasks(ids, out, false, u'D');
    const auto t1 = std::chrono::steady_clock::now();
    // The counter runs on across the fill and earlier runs, so the difference belongs to this call
    // alone. The printed statement and queue counts are the last run's, while the time is the
    // best.
    statements = db.StatementCount() - before;
    queued = out.size();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::printf("addtasks %.1f %llu %zu\n", best, static_cast<unsigned long long>(statements), queued);
  return 0;
}
