// ITaskManager: what the game pages ask of the download task manager. The program's pages use
// ProcessTaskManager (the process-wide kcore::P2pManager); tests give a recorder.
//
// Contract (as kcore::P2pManager's queue operations):
//  - AddTask(gid, queued, force, repair, disk): asks for one task; true when the request was
//    taken, queued says whether a task now waits for the game.
//  - AddTasks(gids, queued, force, disk): asks for a task per game; queued receives the games
//    that got one.
//
// Thread-safety: the implementations may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

class ITaskManager {
 public:
  virtual ~ITaskManager() = default;
  virtual bool AddTask(uint32_t gid, bool& queued, bool force, bool repair, char16_t disk) = 0;
  virtual void AddTasks(const std::set<uint32_t>& gids, std::set<uint32_t>& queued, bool force, char16_t disk) = 0;
};

// The process-wide download task manager behind ITaskManager.
std::shared_ptr<ITaskManager> ProcessTaskManager();
