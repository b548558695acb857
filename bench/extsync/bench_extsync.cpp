// bench_extsync DIR PASSES TASKS ROWS: the external-table sync's passes against the fake game-menu
// server's additional database (a file in DIR whose tTemp3 already holds ROWS rows), every pass
// with TASKS tasks whose progress moves. Before the passes the database is copied to
// DIR/anchor.db; afterwards every statement the fake received is written to DIR/statements.sql,
// so the sqlite3 shell can apply the same statements to the copy. Prints "passes <ms>".
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kestrix/servers/extsync/extern_table_sync.h"
#include "testing/fake-gamemenu/fake_gamemenu.h"

namespace {

class MovingTasks : public kestrix::IExtSyncTasks {
 public:
  explicit MovingTasks(uint32_t n) : n_(n) {}
  void GetTaskProgressList(std::vector<kcore::TaskProgress>& out, uint32_t max) override {
    // The pass number feeds speed, bytes and percentage: the third call reports speed 3000, 12288
    // bytes and 3.25 percent. The percentage wraps, so call 100 gives 0.25.
    ++pass_;
    out.clear();
    for (uint32_t i = 0; i < n_ && i < max; ++i) {
      kcore::TaskProgress p{};
      p.gameId = 200000 + i;
      // Every fifth task gets state 0 and the others 3, so a pass carries a mix.
      p.state = i % 5 == 0 ? 0 : 3;
      p.priority = int32_t(i % 3);
      p.speed = 1000 * pass_;
      p.totalBytes = 1ll << 32;
      p.bytesTransferred = int64_t(pass_) * 4096;
      p.percentF = float(pass_ % 100) + 0.25f;
      // The apostrophe matters: SQL text that carries this name as a literal has to escape it.
      kcore::SetWideField(p.name, u"game it's");
      out.push_back(p);
    }
  }
  // Declines each request and reports nothing queued, so the task list stays as the constructor
  // set it.
  bool AddTask(uint32_t, bool& queued, bool, bool, char16_t) override {
    queued = false;
    return false;
  }

 private:
  uint32_t n_;
  uint32_t pass_ = 0;
};

// A file that cannot be opened yields an empty string, not an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void mustExec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: bench_extsync DIR SCHEMA PASSES TASKS ROWS\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string schema = readFile(argv[2]);
  const int passes = std::atoi(argv[3]);
  const uint32_t tasks = uint32_t(std::atoi(argv[4]));
  const int rows = std::atoi(argv[5]);
  const std::string dbPath = dir + "/extern.db";
  {
    sqlite3* db = nullptr;
    if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK) return 1;
    mustExec(db, schema);
    mustExec(db, "begin");
    for (int i = 0; i < rows; ++i)
      mustExec(db, fmt::format("insert into tTemp3 values({},1700000000,'0,0,0,0,0,0,old,3,1.00,3',0,100)", i + 1));
    mustExec(db, "commit");
    sqlite3_close(db);
  }
  std::filesystem::copy_file(dbPath, dir + "/anchor.db", std::filesystem::copy_options::overwrite_existing);

  auto backend = std::make_shared<fakes::SqlBackend>(schema, dbPath);
  fakes::FakeGameMenu fake("127.0.0.1", 0);
  fake.setSqlBackend(backend);
  kestrix::ExtSyncServices services;
  services.tasks = std::make_shared<MovingTasks>(tasks);
  int64_t now = 1700000000;
  // Captures `now` by reference, so the increment in the pass loop is what moves the sync's clock:
  // one unit per pass, however fast the passes really run. `now` is declared before `sync` and so
  // outlives it.
  services.now = [&] { return now; };
  services.gameServerIp = [] { return std::string("127.0.0.1"); };
  services.newerServer = [] { return true; };
  services.clicks = [](uint32_t gid) { return gid % 7; };
  services.latestUpdateTime = [] { return std::optional<uint32_t>(1650000000); };
  kestrix::ExtSyncTiming timing;
  timing.port = fake.port();
  kestrix::ExternTableSync sync(services, timing);

  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < passes; ++i, ++now) sync.RunPass();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();

  std::ofstream out(dir + "/statements.sql");
  size_t failed = 0;
  for (const auto& p : fake.received()) {
    out << p.sql << ";\n";
    // A recorded error adds one. Any failure withholds the timing, because the copy could not be
    // compared on equal terms.
    failed += !p.sqlError.empty();
  }
  if (failed) {
    std::fprintf(stderr, "%zu statements failed at the fake\n", failed);
    return 1;
  }
  std::printf("passes %lld\n", (long long)ms);
  return 0;
}
