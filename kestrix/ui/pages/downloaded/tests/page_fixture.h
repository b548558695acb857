// Fixture of the downloaded page's tests: a data folder of its own (config.ini with game disks
// C and D mapped to folders of the test), a real kestrix.dat in it, recording stand-ins for the
// click source, the task manager and the desktop, the scripted prompter, and recorders in the
// main window's and the all-games page's AppShell slots.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QObject>
#include <QTest>

#include <fmt/format.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/ui/kit/list_ctrl.h"
#include "kestrix/ui/pages/downloaded/click_source.h"
#include "kestrix/ui/pages/downloaded/downloaded_page.h"
#include "kestrix/ui/pages/downloaded/local_game_loader.h"
#include "kestrix/ui/pages/downloaded/page_services.h"
#include "kestrix/ui/shell/app_shell.h"
#include "kestrix/ui/shell/prompter.h"
#include "kestrix/ui/shell/um_event.h"
#include "kestrix/ui/shell/um_messages.h"
#include "platform/tests/test_dir.h"

namespace downloaded_test {

// Answers from tables and records the gid lists it was asked for. Block() holds every call
// until Release(), so a test can end the page in the middle of a load.
class RecordingClicks : public IClickSource {
 public:
  // A gid missing from these tables gets no entry in the answer, so a test can tell "no figure"
  // from a figure of 0.
  std::map<uint32_t, uint32_t> times, counts;
  // Adds to out without emptying it, while ServerClicks clears it first. Only the length of each
  // list is recorded, not its gids.
  void LastClickTimes(const std::list<uint32_t>& gids, std::map<uint32_t, uint32_t>& out) override {
    Gate();
    std::lock_guard<std::mutex> lock(mutex_);
    timeCalls_.push_back(gids.size());
    for (uint32_t g : gids)
      if (auto it = times.find(g); it != times.end()) out[g] = it->second;
  }
  void ServerClicks(const std::list<uint32_t>& gids, std::map<uint32_t, uint32_t>& out) override {
    // Must come before the lock: Gate takes the same non-recursive mutex, so calling it with the
    // mutex held would deadlock.
    Gate();
    std::lock_guard<std::mutex> lock(mutex_);
    out.clear();
    countCalls_.push_back(gids.size());
    for (uint32_t g : gids)
      if (auto it = counts.find(g); it != counts.end()) out[g] = it->second;
  }
  std::vector<size_t> TimeCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeCalls_;
  }
  std::vector<size_t> CountCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return countCalls_;
  }
  void Block() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_ = true;
  }
  void Release() {
    {
      // The flag changes under the mutex, so a caller in Gate cannot check it, miss the
      // notification and then sleep on.
      std::lock_guard<std::mutex> lock(mutex_);
      blocked_ = false;
    }
    released_.notify_all();
  }
  // Lets a test poll, without taking the mutex, until a load is really held in Gate.
  bool Waiting() const { return waiting_.load(); }

 private:
  // The wait gives up the mutex while it sleeps, so Release and the recorded sizes stay reachable.
  // With blocked_ false the call passes straight through.
  void Gate() {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_ = blocked_;
    released_.wait(lock, [this] { return !blocked_; });
    waiting_ = false;
  }
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool blocked_ = false;
  std::atomic<bool> waiting_{false};
  // One entry per call, in call order: a load asking for 5000 gids and then for 1 leaves {5000,
  // 1}.
  std::vector<size_t> timeCalls_, countCalls_;
};

// Has no lock, unlike RecordingClicks, so calls and the test's reads must not overlap on different
// threads.
class RecordingTasks : public ITaskQueue {
 public:
  struct Single {
    uint32_t gid;
    bool force, repair;
  };
  std::vector<Single> singles;
  std::vector<std::set<uint32_t>> batches;
  std::vector<bool> batchForce;
  bool accept = true;
  std::set<uint32_t> refuse;  // AddTasks leaves these out of queued
  // Records the call before answering, so a refused task shows up in singles too. The last
  // argument is ignored.
  bool AddTask(uint32_t gid, bool& queued, bool force, bool repair, char16_t) override {
    singles.push_back({gid, force, repair});
    queued = accept;
    return accept;
  }
  // Only adds to queued. With gids {1, 2, 3} and refuse {2}, queued gains 1 and 3 while batches
  // keeps all three; batchForce has the flag at the same index.
  void AddTasks(const std::set<uint32_t>& gids, std::set<uint32_t>& queued, bool force, char16_t) override {
    batches.push_back(gids);
    batchForce.push_back(force);
    for (uint32_t g : gids)
      if (!refuse.count(g)) queued.insert(g);
  }
};

class RecordingShell : public IPageShell {
 public:
  std::vector<QString> opened;
  bool answer = true;  // false: the desktop has no file manager
  bool OpenFolder(const QString& folder) override {
    opened.push_back(folder);
    return answer;
  }
};

// Catches the messages posted to an AppShell slot.
class SlotRecorder : public QObject {
 public:
  explicit SlotRecorder(int slot) : registration_(slot, this) {}
  struct Message {
    uint32_t msg;
    uint64_t w;
    int64_t l;
  };
  std::vector<Message> messages;
  // Posted messages arrive only when the test lets Qt process events. The fields are copied
  // because Qt deletes a posted event after delivery.
  bool event(QEvent* e) override {
    if (const UmEvent* um = UmEvent::From(e)) {
      messages.push_back({um->msg, um->wParam, um->lParam});
      return true;
    }
    return QObject::event(e);
  }

 private:
  // Declared after messages, so the vector exists before the registration starts and outlives it.
  ShellRegistration registration_;
};

struct Game {
  // The defaults let a test write {2, "b"} for a game in status 1 of 1024 KB; {1, "a", 7} changes
  // just the status.
  Game(uint32_t gid, std::string name, uint32_t status = 1, uint32_t gsize = 1024, uint32_t gupdatetime = 1700000000,
       std::string path = {}, int cleardir = 0, std::string alias = {})
      : gid(gid), name(std::move(name)), status(status), gsize(gsize), gupdatetime(gupdatetime),
        path(std::move(path)), cleardir(cleardir), alias(std::move(alias)) {}
  uint32_t gid;
  std::string name;
  uint32_t status;
  uint32_t gsize;  // KB
  uint32_t gupdatetime;
  std::string path;  // empty: D:\mydepot\<gid>\ .
  int cleardir;
  std::string alias;
};

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment belongs to the whole process, so TearDown removes the variable again.
    setenv("KX_DATA_DIR", dir.path().c_str(), 1);
    std::filesystem::create_directories(dir.file("c"));
    std::filesystem::create_directories(dir.file("d/mydepot"));
    Config("cd$");
    db = std::make_unique<LocalGameDb>(LocalGameDbSettings{dir.path(), dir.file("legacy"), {}});
    ASSERT_EQ(db->Open(), 0);
    previous = SetPrompter(std::make_unique<ScriptedPrompter>("ok"));
  }
  void TearDown() override {
    // The page goes first, while the prompter, the database and the fixture members its callbacks
    // use still exist.
    page.reset();
    SetPrompter(std::move(previous));
    unsetenv("KX_DATA_DIR");
  }
  void Config(const std::string& disk) {
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text is on disk when Config returns.
    std::ofstream(dir.file("config.ini")) << "[config]\ndisk=" << disk << "\n[drives]\nC=" << dir.file("c")
                                          << "\nD=" << dir.file("d") << "\n";
  }
  // A game in status 7 has version 0, as the deletion leaves it in the database.
  void Insert(const std::vector<Game>& games) {
    // One transaction for the whole list, which keeps inserts of thousands of games quick.
    ASSERT_NE(db->Execute("BEGIN"), -1);
    for (const Game& g : games) {
      const std::string path = g.path.empty() ? fmt::format("D:\\mydepot\\{}\\", g.gid) : g.path;
      // Values go into the SQL text unescaped, so names, aliases and paths must not contain a
      // single quote. idcclick is the gid modulo 100: gid 205 gets 5.
      ASSERT_EQ(db->Execute(fmt::format("INSERT INTO tGameList(gid,gname,galias,status,gsize,gupdatetime,gsvrpath,"
                                        "grungame,svrver,idcclick,cleardir) VALUES({},'{}','{}',{},{},{},'{}','run.exe',"
                                        "{},{},{})",
                                        g.gid, g.name, g.alias, g.status, g.gsize, g.gupdatetime, path,
                                        g.status == 7 ? 0 : 1, g.gid % 100, g.cleardir)),
                1);
    }
    ASSERT_NE(db->Execute("COMMIT"), -1);
  }
  DownloadedDeps Deps(bool threads = false) {
    DownloadedDeps d;
    d.db = db.get();
    d.clicks = clicks;
    d.tasks = tasks;
    d.shell = shell;
    // The callbacks capture the fixture and read announceResult when called, so a test may change
    // it after Make.
    d.notifyInsertGames = [this](const std::set<uint32_t>& gids) {
      announced.push_back(gids);
      return announceResult;
    };
    d.stopServers = [this] { ++serversStopped; };
    d.changePathExecute = [](const std::string&) { return 1; };
    d.timing.reloadMs = 3600 * 1000;  // reloads only when a test asks
    d.timing.repostMs = 50;
    d.timing.deleteAckMs = 20;
    d.timing.stopWaitMs = 2000;
    d.timing.exitWaitMs = 2000;
    d.startThreads = threads;
    return d;
  }
  CDownOkGameDlg& Make(DownloadedHooks hooks = {}, bool threads = false) {
    // The new page is built before the assignment destroys an earlier one; a test that must not
    // have two at once resets page first.
    page = std::make_unique<CDownOkGameDlg>(Deps(threads), std::move(hooks));
    page->resize(900, 500);
    return *page;
  }
  // One load handed over as the worker does it, without the worker.
  void HandOver() {
    // The load has to be stored before the message that makes the page take it. The last argument
    // is true until the first load is done, and that load also lists games in status 7.
    page->Shared()->PutLoaded(LoadLocalGames(*db, *clicks, !page->Shared()->firstLoadDone.load()));
    Send(UM_LIST_DATA_READY);
  }
  void Send(uint32_t msg, uint64_t w = 0, int64_t l = 0) {
    UmEvent e(msg, w, l);
    // sendEvent runs the handler before it returns and does not take ownership, so an event on the
    // stack is fine here.
    QCoreApplication::sendEvent(page.get(), &e);
  }
  std::vector<std::string> Column(int column) const {
    std::vector<std::string> out;
    for (const auto& r : page->ShownRows()) out.push_back(WideToUtf8(ColumnText(*r, column)));
    return out;
  }
  void Select(const std::vector<int>& rows) {
    // Clearing first makes the call replace the selection. Row numbers are positions in the shown
    // list, so they can go stale after a reload.
    page->List()->clearSelection();
    for (int r : rows) page->List()->selectionModel()->select(
        page->List()->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  int RowOf(uint32_t gid) const {
    for (size_t i = 0; i < page->ShownRows().size(); ++i)
      if (RowGid(*page->ShownRows()[i]) == int32_t(gid)) return int(i);
    // -1 means the game is not listed, which tests check directly; do not index with it.
    return -1;
  }
  std::vector<uint32_t> SelectedGids() const {
    std::vector<uint32_t> out;
    for (int r : page->SelectedRows()) out.push_back(uint32_t(RowGid(*page->ShownRows()[r])));
    return out;
  }
  // Throws std::bad_cast if a test has installed another kind of prompter.
  ScriptedPrompter& Prompts() { return dynamic_cast<ScriptedPrompter&>(Prompter()); }

  platform_test::TestDir dir;
  std::unique_ptr<LocalGameDb> db;
  std::shared_ptr<RecordingClicks> clicks = std::make_shared<RecordingClicks>();
  std::shared_ptr<RecordingTasks> tasks = std::make_shared<RecordingTasks>();
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  std::vector<std::set<uint32_t>> announced;
  int announceResult = 0;
  int serversStopped = 0;
  std::unique_ptr<IPrompter> previous;
  // Declared last, so it is destroyed before the database and the folder even if TearDown did not
  // reset it.
  std::unique_ptr<CDownOkGameDlg> page;
};

}  // namespace downloaded_test
