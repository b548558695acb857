/*
 * Forwards the command server's task calls to the download manager and the engine-folder helper,
 * adding nothing but the 0 that asks for an unlimited list.
 */
#include "kestrix/servers/cmdserver/p2p_task_control.h"

#include "kestrix/download/task/engine_folder_ops.h"

namespace kestrix {

void P2pTaskControl::AddTasks(const std::set<uint32_t>& ids, std::set<uint32_t>& queued, bool force, char16_t disk) {
  manager_.AddTasks(ids, queued, force, disk);
}

bool P2pTaskControl::DeleteTasks(const std::set<uint32_t>& ids, std::set<uint32_t>& released) {
  return manager_.DeleteTasks(ids, released);
}

void P2pTaskControl::GetTaskProgressList(std::vector<kcore::TaskProgress>& out) {
  manager_.GetTaskProgressList(out, 0);
}

bool P2pTaskControl::DeleteEngineFolders(const std::set<uint32_t>& ids, std::string& message) {
  // The kcore:: qualifier is needed: the bare name would find this member and call itself without
  // end.
  return kcore::DeleteEngineFolders(ids, message);
}

}  // namespace kestrix
