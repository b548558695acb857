// What the downloading page asks of the download task manager, and the two ways it adds tasks:
// one game on request, and every game whose stored status says it was waiting, downloading, due
// for update or paused when the page starts.
//
// Contract:
//  - IDownloadTaskManager: the manager operations the page uses (P2pManager's, same meaning).
//    ProcessDownloadTasks() wraps the process-wide P2pManager, ManagerTasks(m) any manager that
//    outlives the wrapper.
//  - AddGameTask(tasks, db, gid, force, repair, disk): game 8049 (the program's own update) is
//    always forced; logs "※ donwdlg begin add task,gid={},force={}", asks the manager; when it
//    queued a task, the game's status becomes 5; logs "※ donwdlg add task ok/fail,...". A game
//    the manager refuses keeps its status. Returns the manager's answer.
//  - RequeueStoredGames(tasks, db): the games of status 2, 3, 5 and 6, in the database's order:
//    2, 3 and 5 through AddGameTask (not forced); 6 as a suspended task (forced only for 8049),
//    which sets status 6 again when the manager takes it.
//  - AddTaskRequest: the record of an add request (force, repair, disk: a drive letter, 0 for
//    the configured game disks).
//
// Thread-safety: the functions may run on any thread (the UI thread and the page's refresh
// thread both add tasks); the manager and the database lock for themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "kestrix/download/task/task_records.h"

class LocalGameDb;
namespace kcore {
class P2pManager;
}

inline constexpr uint32_t kSelfUpdateGameId = 8049;

class IDownloadTaskManager {
 public:
  virtual ~IDownloadTaskManager() = default;
  virtual bool Init() = 0;
  virtual void Shutdown() = 0;
  virtual bool AddTask(uint32_t gid, bool& queued, bool force, bool repair, char16_t disk) = 0;
  virtual bool AddSuspendedTask(uint32_t gid, bool force) = 0;
  virtual bool DeleteTasks(const std::set<uint32_t>& gids, std::set<uint32_t>& released) = 0;
  virtual bool SuspendTask(uint32_t gid) = 0;
  virtual void ResumeTask(uint32_t gid) = 0;
  virtual uint32_t MoveTaskToTop(uint32_t gid) = 0;
  // The running tasks, then the waiting and suspended ones, taken together (P2pManager::GetQueueSnapshots).
  virtual void GetQueueSnapshots(std::vector<kcore::TaskProgress>& running, std::vector<kcore::TaskProgress>& rest) = 0;
  virtual bool GetTaskProp(uint32_t gid, kcore::TaskProp* out) = 0;
};

std::shared_ptr<IDownloadTaskManager> ManagerTasks(kcore::P2pManager& manager);
std::shared_ptr<IDownloadTaskManager> ProcessDownloadTasks();

struct AddTaskRequest {
  uint32_t unused = 0;
  bool force = false;
  bool repair = false;
  int32_t disk = 0;
};

bool AddGameTask(IDownloadTaskManager& tasks, LocalGameDb& db, uint32_t gid, bool force, bool repair, int32_t disk);
void RequeueStoredGames(IDownloadTaskManager& tasks, LocalGameDb& db);
