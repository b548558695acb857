// The all-games page's load and hand-over over N generated games.
//
// usage: bench_ui_loader DIR [N]
// Writes DIR/kestrix.dat (encrypted, through LocalGameDb) and DIR/plain.db (the same tGameList
// rows in a plain SQLite file, for the sqlite3 anchor the script runs), then prints
//   load MS ROWS      best of ten LoadAllGames (query, decryption, rows with their texts)
//   handover MS       best of five UI-thread hand-overs: take, filter and sort on page 0,
//                     SetAllGames on pages 1 and 2, and the three redraws
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <QApplication>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/ui/pages/allgames/all_games_page.h"
#include "kestrix/ui/pages/catalogue/recent_page.h"
#include "kestrix/ui/pages/catalogue/undownloaded_page.h"
#include "kestrix/ui/shell/um_event.h"

namespace {

using Clock = std::chrono::steady_clock;
double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

const char* const kSyllables[] = {"天", "龙", "八", "部", "征", "途", "魔", "兽", "世", "界", "英", "雄", "联",
                                  "盟", "穿", "越", "火", "线", "地", "下", "城", "与", "勇", "士", "梦", "幻"};

std::string Name(std::mt19937& r, int lo, int hi) {
  std::string s;
  const int n = lo + static_cast<int>(r() % (hi - lo + 1));
  for (int i = 0; i < n; ++i) s += kSyllables[r() % (sizeof(kSyllables) / sizeof(kSyllables[0]))];
  return s;
}

// One INSERT statement per game, the same for both files.
std::vector<std::string> Inserts(int count) {
  std::mt19937 r(11);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i)
    out.push_back(fmt::format(
        "INSERT INTO tGameList (gid,gname,status,gsize,grungame,idcdate,idcuptime,gmemo,galias,idcclick,gsvrpath) "
        "VALUES ({},'{}',{},{},'game.exe',{},{},'{}','{}',{},'{}');",
        4000 + i, Name(r, 2, 8), r() % 8, r() % 80000000, 1500000000 + r() % 250000000, 1500000000 + r() % 250000000,
        Name(r, 40, 120), Name(r, 1, 4), r() % 100000, r() % 3 == 0 ? fmt::format("D:\\mydepot\\{}\\", 4000 + i) : ""));
  return out;
}

bool WritePlain(const std::string& path, const std::string& schema, const std::vector<std::string>& inserts) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  std::string sql = schema + "BEGIN;";
  for (const auto& s : inserts) sql += s;
  sql += "COMMIT;";
  const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_ui_loader DIR [N]\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  const std::string dir = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 5000;

  LocalGameDb db(LocalGameDbSettings{dir, dir + "/no-legacy", ""});
  if (db.Open() != 0) return 1;
  const std::vector<std::string> inserts = Inserts(count);
  db.Execute("BEGIN;");
  for (const auto& s : inserts)
    if (db.Execute(s) != 1) return 1;
  db.Execute("COMMIT;");
  std::vector<std::shared_ptr<DbRow>> schema;
  std::vector<std::string> columns;
  db.Query("SELECT sql FROM sqlite_master WHERE name = 'tGameList'", schema, &columns);
  if (schema.empty() || !WritePlain(dir + "/plain.db", schema[0]->at("sql").Cast<std::string>() + ";", inserts))
    return 1;

  double load = 1e9;
  GameRows rows;
  for (int run = 0; run < 10; ++run) {
    GameRows fresh;  // as the loader's own list: the previous rows are freed elsewhere
    const auto t0 = Clock::now();
    if (!LoadAllGames(db, fresh)) return 1;
    load = std::min(load, MsSince(t0));
    rows.swap(fresh);
  }
  std::printf("load %.3f %zu\n", load, rows.size());

  GamePageDeps deps;
  deps.tasks = ProcessTaskManager();
  deps.setGameStatus = [](uint32_t, int32_t) { return true; };
  deps.refreshCatalogue = [] {};
  deps.now = [] { return int64_t{1750000000}; };
  CNewAddGameDlg recent(deps);
  CUnDownGameDlg undownloaded(deps);
  AllGamesDeps allDeps;
  allDeps.page = deps;
  allDeps.db = &db;
  allDeps.timings.reloadMs = 3600000;
  CAllGameDlg all(allDeps);
  for (QWidget* page : {static_cast<QWidget*>(&all), static_cast<QWidget*>(&recent), static_cast<QWidget*>(&undownloaded)})
    page->resize(900, 560);
  while (all.HandOversTaken() == 0) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  QApplication::processEvents();

  double handOver = 1e9;
  for (int run = 0; run < 5; ++run) {
    all.Loader()->Publish(rows);  // what the loader leaves for the page
    const auto t0 = Clock::now();
    all.TakeRows();
    for (QObject* page : {static_cast<QObject*>(&all), static_cast<QObject*>(&recent), static_cast<QObject*>(&undownloaded)})
      QCoreApplication::sendPostedEvents(page, UmEvent::EventType());
    handOver = std::min(handOver, MsSince(t0));
  }
  std::printf("handover %.3f %zu %zu %zu\n", handOver, all.Shown().size(), recent.Shown().size(),
              undownloaded.Shown().size());
  return 0;
}
