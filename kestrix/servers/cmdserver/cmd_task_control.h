// What the command server needs of the download task manager: the narrow set of its calls, so
// the server is tested against a scripted fake and the program hands it the real manager
// (p2p_task_control.h).
//
// Contract (as the task manager keeps it):
//  - AddTasks(ids, queued, force, disk): queues downloads of the games; queued receives the ids
//    that got a task. disk 0 lets the tasks use the configured game disks, a letter names the
//    one disk to download to.
//  - DeleteTasks(ids, released): released receives the ids that have no task or whose task
//    could be stopped and removed.
//  - GetTaskProgressList(out): copies of every task's progress block, running tasks first, then
//    suspended, then waiting ones (out emptied first).
//  - DeleteEngineFolders(ids, message): removes the games' engine folders; false with the error
//    text in message when the transfer service cannot be reached.
//
// Thread-safety: implementations are called from the server thread only, while other threads
// use the manager; they take the manager's own locks.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "kestrix/download/task/task_records.h"

namespace kestrix {

class CmdTaskControl {
 public:
  virtual ~CmdTaskControl() = default;
  virtual void AddTasks(const std::set<uint32_t>& ids, std::set<uint32_t>& queued, bool force, char16_t disk) = 0;
  virtual bool DeleteTasks(const std::set<uint32_t>& ids, std::set<uint32_t>& released) = 0;
  virtual void GetTaskProgressList(std::vector<kcore::TaskProgress>& out) = 0;
  virtual bool DeleteEngineFolders(const std::set<uint32_t>& ids, std::string& message) = 0;
};

}  // namespace kestrix
