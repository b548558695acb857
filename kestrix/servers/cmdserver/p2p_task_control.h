// The command server's view of the program's download task manager (P2pManager) and of the
// engine-folder helpers: each call goes straight to them (cmd_task_control.h has the contract).
// GetTaskProgressList asks for every task (no limit).
//
// Thread-safety: as P2pManager's members, safe from any thread.
#pragma once

#include "kestrix/download/manager/p2p_manager.h"
#include "kestrix/servers/cmdserver/cmd_task_control.h"

namespace kestrix {

class P2pTaskControl : public CmdTaskControl {
 public:
  explicit P2pTaskControl(kcore::P2pManager& manager) : manager_(manager) {}

  void AddTasks(const std::set<uint32_t>& ids, std::set<uint32_t>& queued, bool force, char16_t disk) override;
  bool DeleteTasks(const std::set<uint32_t>& ids, std::set<uint32_t>& released) override;
  void GetTaskProgressList(std::vector<kcore::TaskProgress>& out) override;
  bool DeleteEngineFolders(const std::set<uint32_t>& ids, std::string& message) override;

 private:
  kcore::P2pManager& manager_;
};

}  // namespace kestrix
