// The external-table sync's view of the program's download task manager (P2pManager): both calls
// go straight to it (extern_table_sync.h has the contract).
//
// Thread-safety: as P2pManager's members, safe from any thread.
#pragma once

#include "kestrix/download/manager/p2p_manager.h"
#include "kestrix/servers/extsync/extern_table_sync.h"

namespace kestrix {

class P2pExtSyncTasks : public IExtSyncTasks {
 public:
  explicit P2pExtSyncTasks(kcore::P2pManager& manager) : manager_(manager) {}

  void GetTaskProgressList(std::vector<kcore::TaskProgress>& out, uint32_t max) override {
    manager_.GetTaskProgressList(out, max);
  }
  bool AddTask(uint32_t gid, bool& queued, bool force, bool repair, char16_t disk) override {
    return manager_.AddTask(gid, queued, force, repair, disk);
  }

 private:
  kcore::P2pManager& manager_;
};

}  // namespace kestrix
