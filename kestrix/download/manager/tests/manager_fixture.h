// Fixture of the manager tests: the task fixture's data folder, database and scripted engine, a
// manual clock, and a scripted download procedure: per game, hold in a given state until the task
// is stopped, or fail at once.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kestrix/download/base/clock.h"
#include "kestrix/download/manager/p2p_manager.h"
#include "kestrix/download/thread/tests/task_fixture.h"

// Tests reach the manager through these helpers. Time that the manager measures moves only when a
// test advances the manual clock, while task threads really run, so a test has to wait for their
// states.
class ManagerTest : public TaskTest {
 protected:
  enum class Act { Hold, Fail };
  struct Script {
    Act act = Act::Hold;
    uint32_t state = 3;
  };

  void SetUp() override {
    TaskTest::SetUp();
    // Short ticks keep the threaded test quick.
    kcore::downloadTiming().dispatch_tick_ms = 20;
    kcore::downloadTiming().task_stop_ms = 3000;
    Config("disk=D\n");
    // The script is copied when the procedure starts, so a later SetScript affects only the game's
    // next run. The procedure captures this and therefore needs the fixture to outlive its tasks.
    kcore::TaskImpl::SetDownloadProcedure([this](kcore::TaskImpl& task, corvane_interface&) {
      const Script script = ScriptOf(task.GetGameId());
      if (script.act == Act::Fail) {
        task.SetError("scripted failure", u"scripted failure");
        return false;
      }
      task.SetState(script.state);
      // Holds the state until the task is told to stop, looking every 2 ms.
      while (!task.WaitExit(2)) {
      }
      return false;
    });
    manager = std::make_unique<kcore::P2pManager>(Services());
  }
  void TearDown() override {
    // The manager goes first, while the database, engine and scripts that its tasks use still
    // exist.
    manager.reset();
    TaskTest::TearDown();
  }

  kcore::ManagerServices Services() {
    kcore::ManagerServices services;
    services.tasks.db = &db;
    // An empty function keeps the manager from replacing the scripted procedure set in SetUp.
    services.installProcedure = [] {};  // the fixture scripts the procedure itself
    services.tasks.drives = [this] { return drives; };
    services.tasks.gameFolder = [](uint32_t, std::u16string& out) {
      out = u"网游\\game";
      return true;
    };
    services.bind = [] { return 0u; };
    // Reports success and counts, so a test can tell which failures lead to a new registration.
    services.registerAgain = [this] {
      ++registrations;
      return true;
    };
    services.stopService = [] { return 0u; };
    return services;
  }

  // [config] lines of config.ini, with the fixture's drives.
  void Config(const std::string& lines) {
    writeConfig("[config]\n" + lines + "[drives]\nD=" + dir.file("d") + "\nE=" + dir.file("e") + "\n");
  }
  void SetScript(uint32_t gid, Script script) {
    // Task threads read the scripts while a test may be changing them.
    std::lock_guard<std::mutex> lock(scriptLock);
    scripts[gid] = script;
  }
  Script ScriptOf(uint32_t gid) {
    std::lock_guard<std::mutex> lock(scriptLock);
    auto it = scripts.find(gid);
    // A game without a script holds in state 3.
    return it == scripts.end() ? Script{} : it->second;
  }
  void AddGames(std::initializer_list<uint32_t> gids, int version = 1, int clicks = 0) {
    for (uint32_t gid : gids) {
      AddGame(gid, "game" + std::to_string(gid), version, 0, "");
      db.Execute("UPDATE tGameList SET idcclick=" + std::to_string(clicks) + " WHERE gid=" + std::to_string(gid));
    }
  }
  bool Add(uint32_t gid, bool force = false) {
    bool queued = false;
    const bool ok = manager->AddTask(gid, queued, force, false, 0);
    // Kept apart from the result: adding a game whose task already has the same version succeeds
    // but queues nothing.
    lastQueued = queued;
    return ok;
  }
  // Waits until the running task of gid reports state.
  bool WaitState(uint32_t gid, uint32_t state) {
    return Poll([&] {
      std::vector<kcore::TaskProgress> list;
      // True asks for the running queue only, so a waiting or paused task is never found. A failed
      // task still shows here until the next StepQueues moves it.
      manager->GetQueueSnapshot(list, true);
      for (const auto& p : list)
        if (p.gameId == gid && p.state == state) return true;
      return false;
    });
  }
  kcore::TaskProp Prop(uint32_t gid) {
    kcore::TaskProp prop{};
    EXPECT_TRUE(manager->GetTaskProp(gid, &prop));
    return prop;
  }
  std::string Messages() { return Joined(kcore::TaskMessageLog::Instance().TakeAll()); }

  kcore::ManualClock clock;
  // Declared after clock, so it is destroyed before the clock it refers to.
  kcore::ScopedClock scopedClock{clock};
  std::mutex scriptLock;
  std::map<uint32_t, Script> scripts;
  int registrations = 0;
  bool lastQueued = false;
  std::unique_ptr<kcore::P2pManager> manager;
};

using Ids = std::vector<uint32_t>;
