// The catalogue merge into a fresh encrypted database, first into an empty table (a COUNT and an
// INSERT per game), then again unchanged (a COUNT and an UPDATE per game); also writes the same
// INSERTs for the sqlite3 shell.
// usage: bench_merge DIR CATALOGUE.xml
//   -> "open <ms>", "insert <ms> <games>", "update <ms>"; DIR/schema.sql and DIR/merge.sql
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/sync/catalog_merge.h"
#include "kestrix/catalogue/sync/catalog_xml_reader.h"
#include "platform/whole_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_merge DIR CATALOGUE.xml\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::string document;
  if (platform::readWholeFile(argv[2], 1ull << 30, document) != 0) return 1;
  kestrix::CatalogueMap games;
  if (kestrix::parseCatalogueXml(document, games).failed()) return 1;
  for (auto& [gid, game] : games) game.idcdelete = 0;  // every game goes in

  LocalGameDb db(LocalGameDbSettings{dir, dir + "/no-legacy", ""});
  auto start = Clock::now();
  if (db.Open() != 0) return 1;
  std::printf("open %.1f\n", msSince(start));

  const auto never = [] { return false; };
  start = Clock::now();
  if (kestrix::MergeCatalogue(db, games, never) != 0) return 1;
  const double insertMs = msSince(start);
  start = Clock::now();
  if (kestrix::MergeCatalogue(db, games, never) != 0) return 1;
  const double updateMs = msSince(start);

  std::vector<std::shared_ptr<DbRow>> rows;
  db.Query("SELECT sql FROM sqlite_master WHERE name='tGameList'", rows);
  std::ofstream(dir + "/schema.sql") << rows.at(0)->at("sql").Cast<std::string>() << ";\n";
  std::ofstream sql(dir + "/merge.sql");
  sql << "BEGIN TRANSACTION;\n";
  size_t merged = 0;
  for (const auto& [gid, game] : games) {
    sql << kestrix::MergeInsertStatement(game) << '\n';
    ++merged;
  }
  sql << "COMMIT TRANSACTION;\n";
  std::printf("insert %.1f %zu\nupdate %.1f\n", insertMs, merged, updateMs);
  return 0;
}
