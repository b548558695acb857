// Fixture of the download task tests: a data folder with config.ini, a real kestrix.dat beside
// it, drives D and E mapped to folders inside it, the scripted engine as the client library,
// short task time-outs, and a record of the game status posts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/lifetime/process_objects.h"
#include "kestrix/catalogue/records/game_status_sink.h"
#include "kestrix/common/tests/data_dir_fixture.h"
#include "kestrix/download/base/download_timing.h"
#include "kestrix/download/base/task_message_log.h"
#include "kestrix/download/engine/client_entry_points.h"
#include "kestrix/download/thread/game_announcer.h"
#include "kestrix/download/thread/task_impl.h"
#include "testing/fake-engine/fake_engine.h"
#include "testing/fake-engine/fake_library.h"

// Keeps the game status posts in order of arrival. Task threads post while the test thread counts,
// hence the lock in each method.
struct StatusPosts : IGameStatusSink {
  void Post(uint32_t gid, uint32_t status) override {
    std::lock_guard<std::mutex> lock(mutex);
    posts.emplace_back(gid, status);
  }
  size_t Count(uint32_t gid, uint32_t status) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    // Adds 1 for each post that matches both the game and the status, so repeated posts are
    // counted separately.
    for (auto& [g, s] : posts) n += g == gid && s == status;
    return n;
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex);
    return posts.size();
  }
  std::mutex mutex;
  std::vector<std::pair<uint32_t, uint32_t>> posts;
};

struct RecordingAnnouncer : kcore::GameAnnouncer {
  // The call is recorded before the optional throw, so a failing announcement still counts as one
  // attempt. The "announcer throws" case relies on this and expects 1.
  int NotifyInsertGames(const std::set<uint32_t>& gids) override {
    std::lock_guard<std::mutex> lock(mutex);
    announced.push_back(gids);
    if (fail) throw std::runtime_error("service gone");
    return int(gids.size());
  }
  std::vector<std::set<uint32_t>> Announced() {
    std::lock_guard<std::mutex> lock(mutex);
    return announced;
  }
  std::mutex mutex;
  // Set it before the task starts; the task's thread reads it during the announcement.
  bool fail = false;
  std::vector<std::set<uint32_t>> announced;
};

class TaskTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // The drive folders go into config.ini as well as into the DriveMap below, and both must name
    // the same places.
    writeConfig("[drives]\nD=" + dir.file("d") + "\nE=" + dir.file("e") + "\n");
    std::filesystem::create_directories(dir.file("d"));
    std::filesystem::create_directories(dir.file("e"));
    drives.set('D', dir.file("d"));
    drives.set('E', dir.file("e"));
    ASSERT_EQ(db.Open(), 0);
    // The timing is a process-wide object, so the original is saved before the change and put back
    // in TearDown.
    saved = kcore::downloadTiming();
    kcore::downloadTiming().task_stop_ms = 2000;
    fakes::FakeLibrary::Use(&engine);
    kcore::SetClientEntryPoints(fakes::FakeLibrary::EntryPoints());
    SetGameStatusSink(posts);
    kcore::SetGameAnnouncer(announcer);
    // The message log is shared by the whole process; emptying it keeps lines of an earlier test
    // out of this one's checks.
    kcore::TaskMessageLog::Instance().TakeAll();
  }
  // Takes back the process-wide hooks that SetUp or a test installed, since they would otherwise
  // point into a fixture that is being destroyed.
  void TearDown() override {
    kcore::TaskImpl::SetDownloadProcedure({});
    kcore::SetGameAnnouncer(nullptr);
    SetGameStatusSink(nullptr);
    kcore::ClearClientEntryPoints();
    fakes::FakeLibrary::Use(nullptr);
    kestrix::SetAppExitEvent(nullptr);
    kcore::downloadTiming() = saved;
    DataDirTest::TearDown();
  }

  // Name and path are pasted into the SQL text, so they must not contain a single quote. The
  // expected result 1 is the number of rows inserted.
  void AddGame(uint32_t gid, const std::string& name, int idcver, int svrver, const std::string& path,
               int gsize = 1024) {
    ASSERT_EQ(db.Execute("INSERT INTO tGameList (gid,gname,gsvrpath,idcver,svrver,gsize,status) VALUES (" +
                         std::to_string(gid) + ",'" + name + "','" + path + "'," + std::to_string(idcver) + "," +
                         std::to_string(svrver) + "," + std::to_string(gsize) + ",0)"),
              1);
  }
  int Column(uint32_t gid, const std::string& column) {
    return db.QueryInt("SELECT " + column + " FROM tGameList WHERE gid=" + std::to_string(gid));
  }
  std::string TextColumn(uint32_t gid, const std::string& column) {
    std::vector<std::shared_ptr<DbRow>> rows;
    db.Query("SELECT " + column + " FROM tGameList WHERE gid=" + std::to_string(gid), rows);
    return rows.empty() ? "" : rows[0]->at(column).Cast<std::string>();
  }

  // Needs the game's row, so AddGame comes first; Init fails without it. The services point to
  // this fixture's database and drives, so the task's thread must have ended before the fixture
  // goes away.
  std::shared_ptr<kcore::TaskImpl> MakeTask(uint32_t gid, std::u16string folder = u"网游\\英雄") {
    auto task = std::make_shared<kcore::TaskImpl>();
    kcore::TaskServices services;
    services.db = &db;
    services.drives = [this] { return drives; };
    services.gameFolder = [folder](uint32_t, std::u16string& out) {
      out = folder;
      return true;
    };
    task->SetServices(services);
    EXPECT_TRUE(task->Init(gid, false, false, 0));
    task->SetDisks({u'D', u'E'});
    return task;
  }

  // Waits until the task's thread has left its run (30 s at most: it normally ends at once, but
  // a loaded machine has stalled a task for seconds between two of its steps).
  static bool WaitEnd(kcore::TaskImpl& task) {
    return Poll([&] { return !task.ThreadRunning(); });
  }
  // The condition is tested before the clock, so one that already holds succeeds even with a time
  // limit of 0. It runs on the calling thread about every 2 ms and should be cheap.
  static bool Poll(const std::function<bool()>& done, int ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Ends each line with a line break, so a searched text without one cannot match across two
  // messages.
  static std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  }

  platform::DriveMap drives;
  platform_test::TestDir dbDir;
  // Must be declared after dbDir, whose path it takes at construction. Destruction runs in
  // reverse, so the database goes before its folder does.
  LocalGameDb db{LocalGameDbSettings{dbDir.path(), dbDir.file("no-legacy"), ""}};
  fakes::FakeEngine engine;
  std::shared_ptr<StatusPosts> posts = std::make_shared<StatusPosts>();
  std::shared_ptr<RecordingAnnouncer> announcer = std::make_shared<RecordingAnnouncer>();
  kcore::DownloadTiming saved;
};
