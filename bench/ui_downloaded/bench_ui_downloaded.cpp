// bench_ui_downloaded DIR PORT N RUNS: one load of the downloaded page (the local query and the
// game-menu server's two click requests, against the fake game-menu server on 127.0.0.1:PORT)
// of N games, best of RUNS; then the UI thread's hand-over of those rows with all of them
// selected.
// It writes DIR/kestrix.dat (N games), DIR/plain.db (the same table, unencrypted, for the sqlite3
// shell), DIR/select.sql (the page's SELECT) and DIR/clicks.sql (the two click statements over
// the fake's database: the server clicks as the client sends them, the last-click times as one
// SELECT of its time table).
// Prints "load <ms>" and "handover <ms>".
#include <sqlite3.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <list>
#include <string>

#include <QApplication>
#include <QCoreApplication>

#include <fmt/format.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/servers/gamemgr/game_sql.h"
#include "kestrix/ui/pages/downloaded/click_source.h"
#include "kestrix/ui/kit/list_ctrl.h"
#include "kestrix/ui/pages/downloaded/downloaded_page.h"
#include "kestrix/ui/pages/downloaded/local_game_loader.h"
#include "kestrix/ui/shell/um_event.h"
#include "kestrix/ui/shell/um_messages.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void Die(const std::string& what) {
  std::fprintf(stderr, "bench_ui_downloaded: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_ui_downloaded DIR PORT N RUNS\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  const std::string dir = argv[1];
  const uint16_t port = static_cast<uint16_t>(std::atoi(argv[2]));
  const int n = std::atoi(argv[3]);
  const int runs = std::atoi(argv[4]);

  LocalGameDb db(LocalGameDbSettings{dir, dir + "/legacy", {}});
  if (db.Open() != 0) Die("cannot open kestrix.dat");
  sqlite3* plain = nullptr;
  if (sqlite3_open((dir + "/plain.db").c_str(), &plain) != SQLITE_OK) Die("cannot open plain.db");
  std::vector<std::shared_ptr<DbRow>> rows;
  db.Query("SELECT sql FROM sqlite_master WHERE name='tGameList'", rows);
  if (rows.size() != 1) Die("no table");
  const std::string schema = rows[0]->at("sql").Cast<std::string>();
  sqlite3_exec(plain, schema.c_str(), nullptr, nullptr, nullptr);
  db.Execute("BEGIN");
  sqlite3_exec(plain, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < n; ++i) {
    const std::string insert = fmt::format(
        "INSERT INTO tGameList(gid,gname,galias,status,gsize,gupdatetime,gsvrpath,grungame,svrver,idcclick) "
        "VALUES({},'游戏{}','alias{}',1,{},{},'D:\\mydepot\\{}\\','game.exe',1,{})",
        10000 + i, i, i, 1024 + i, 1700000000 + i, 10000 + i, i % 977);
    if (db.Execute(insert) != 1) Die("insert into kestrix.dat");
    sqlite3_exec(plain, insert.c_str(), nullptr, nullptr, nullptr);
  }
  db.Execute("COMMIT");
  sqlite3_exec(plain, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(plain);

  std::list<uint32_t> gids;
  for (int i = 0; i < n; ++i) gids.push_back(10000 + i);
  std::ofstream(dir + "/select.sql")
      << "SELECT gid,gname,status,gsize,gfirstdowntime,gupdatetime,gsvrpath,grungame,galias,idcclick,cleardir "
         "FROM tGameList WHERE svrver > 0 and gsvrpath<>'' and status != 0;\n";
  {
    std::ofstream clicks(dir + "/clicks.sql");
    std::string in;
    for (uint32_t g : gids) in += (in.empty() ? "" : ",") + std::to_string(g);
    clicks << "select gid,time from tClickTimes where gid in (" << in << ");\n";
    for (const std::string& s : kestrix::BuildSvrClickQueries(gids)) clicks << s << ";\n";
  }

  kestrix::GameMgrSettings settings;
  settings.gameServerIp = [] { return std::string("127.0.0.1"); };
  settings.menuServerPort = port;
  settings.menuDbPort = port;
  settings.gameDbPort = port;
  settings.serverDbPort = port;
  settings.db.heartbeatMs = 3600 * 1000;
  double best = 1e300;
  size_t shown = 0;
  std::vector<LocalGameRecord> records;
  for (int r = 0; r < runs; ++r) {
    // A client of its own per run: its click cache is empty, so both requests reach the server.
    auto client = kestrix::TrovGameMgrSrv::MakeShared(settings);
    GameMenuClickSource source(settings, [client] { return client; });
    const auto t0 = Clock::now();
    records = LoadLocalGames(db, source, false);
    best = std::min(best, MsSince(t0));
    client->Stop();
    size_t withFigures = 0;
    for (const auto& rec : records) withFigures += rec.lastClickText != u"--" && rec.serverClickText != u"0";
    if (records.size() != size_t(n) || withFigures != size_t(n)) Die(fmt::format("load gave {} rows, {} with figures", records.size(), withFigures));
    shown = records.size();
  }
  std::printf("load %.1f\n", best);

  DownloadedDeps deps;
  deps.db = &db;
  deps.startThreads = false;
  deps.clicks = std::make_shared<GameMenuClickSource>(settings, [] { return nullptr; });
  // The hand-over of a reload while every row is selected (the administrator's Ctrl+A before an
  // update): the selection is remembered across the reload and put back on the new rows. The
  // timed reload is the second one, so it finds the selection as a reload put it back, as the
  // page's periodic reloads do.
  double handover = 1e300;
  for (int r = 0; r < runs; ++r) {
    CDownOkGameDlg page(deps);
    page.resize(1100, 560);
    page.Shared()->PutLoaded(records);
    UmEvent first(UM_LIST_DATA_READY, 0, 0);
    QCoreApplication::sendEvent(&page, &first);
    page.List()->selectAll();
    if (page.SelectedRows().size() != shown) Die("not every row selected");
    page.Shared()->PutLoaded(records);
    UmEvent again(UM_LIST_DATA_READY, 0, 0);
    QCoreApplication::sendEvent(&page, &again);
    page.Shared()->PutLoaded(records);
    UmEvent e(UM_LIST_DATA_READY, 0, 0);
    const auto t0 = Clock::now();
    QCoreApplication::sendEvent(&page, &e);
    handover = std::min(handover, MsSince(t0));
    if (page.ShownRows().size() != shown) Die("hand-over lost rows");
    if (page.SelectedRows().size() != shown) Die("hand-over lost the selection");
  }
  std::printf("handover %.1f\n", handover);
  return 0;
}
