/*
 * Connects the downloading page to the download manager and keeps the stored game status in step
 * with it. An adapter forwards the IDownloadTaskManager calls to a P2pManager, so the functions
 * below depend only on the interface. AddGameTask() is the common way to add an active task, and
 * RequeueStoredGames() uses it to turn stored games back into tasks.
 */
#include "kestrix/ui/pages/downloading/download_tasks.h"

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/log.h"
#include "kestrix/download/manager/p2p_manager.h"

namespace {

class ManagerAdapter final : public IDownloadTaskManager {
 public:
  explicit ManagerAdapter(kcore::P2pManager& m) : m_(m) {}
  bool Init() override { return m_.Init(); }
  void Shutdown() override { m_.Shutdown(); }
  bool AddTask(uint32_t gid, bool& queued, bool force, bool repair, char16_t disk) override {
    return m_.AddTask(gid, queued, force, repair, disk);
  }
  bool AddSuspendedTask(uint32_t gid, bool force) override { return m_.AddSuspendedTask(gid, force); }
  bool DeleteTasks(const std::set<uint32_t>& gids, std::set<uint32_t>& released) override {
    return m_.DeleteTasks(gids, released);
  }
  bool SuspendTask(uint32_t gid) override { return m_.SuspendTask(gid); }
  void ResumeTask(uint32_t gid) override { m_.ResumeTask(gid); }
  uint32_t MoveTaskToTop(uint32_t gid) override { return m_.MoveTaskToTop(gid); }
  void GetQueueSnapshots(std::vector<kcore::TaskProgress>& running, std::vector<kcore::TaskProgress>& rest) override {
    m_.GetQueueSnapshots(running, rest);
  }
  bool GetTaskProp(uint32_t gid, kcore::TaskProp* out) override { return m_.GetTaskProp(gid, out); }

 private:
  // Not owned: the manager must outlive every shared_ptr to this adapter.
  kcore::P2pManager& m_;
};

}  // namespace

std::shared_ptr<IDownloadTaskManager> ManagerTasks(kcore::P2pManager& manager) {
  return std::make_shared<ManagerAdapter>(manager);
}

std::shared_ptr<IDownloadTaskManager> ProcessDownloadTasks() { return ManagerTasks(kcore::P2pManager::GetInstance()); }

bool AddGameTask(IDownloadTaskManager& tasks, LocalGameDb& db, uint32_t gid, bool force, bool repair, int32_t disk) {
  // Overrides the caller's value, so both the log lines and AddTask() see the forced flag.
  if (gid == kSelfUpdateGameId) force = true;
  kxlog()->info("※ donwdlg begin add task,gid={},force={}", gid, force);
  bool queued = true;
  if (!tasks.AddTask(gid, queued, force, repair, static_cast<char16_t>(disk))) {
    kxlog()->info("※ donwdlg add task fail,gid={},force={}", gid, force);
    return false;
  }
  // Status 5 is stored only when the add succeeded and queued is true. With queued false the
  // stored status is left alone here, yet the function still returns true.
  if (queued) db.UpdateGameStatus(gid, 5);
  kxlog()->info("※ donwdlg add task ok,gid={},force={}", gid, force);
  return true;
}

// Status 6 games come back as suspended tasks, while 2, 3 and 5 are added as active ones. For
// example, a game stored as 3 ends with status 5 once it is queued.
void RequeueStoredGames(IDownloadTaskManager& tasks, LocalGameDb& db) {
  std::vector<LocalGameRecord> games;
  // The list is read in full before the loop, so the status writes below do not change which games
  // are visited.
  db.GetGamesByStatus(games, {2, 3, 5, 6});
  for (const LocalGameRecord& game : games) {
    if (game.status != 6) {
      AddGameTask(tasks, db, game.gid, false, false, 0);
      continue;
    }
    const bool force = game.gid == kSelfUpdateGameId;
    kxlog()->info("※ donwdlg begin add suspend task,gid={},force={}", game.gid, force);
    // A failed add is only logged: the stored status is not rewritten here and the loop goes on
    // with the next game.
    if (tasks.AddSuspendedTask(game.gid, force)) {
      db.UpdateGameStatus(game.gid, 6);
      kxlog()->info("※ donwdlg add suspend task ok,gid={},force={}", game.gid, force);
    } else {
      kxlog()->info("※ donwdlg add suspend task fail,gid={},force={}", game.gid, force);
    }
  }
}
