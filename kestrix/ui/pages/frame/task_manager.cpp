/*
 * Passes the pages' download requests straight on to the process-wide manager; the adapter has no
 * state of its own.
 */
#include "kestrix/ui/pages/frame/task_manager.h"

#include "kestrix/download/manager/p2p_manager.h"

namespace {

class P2pTaskManager final : public ITaskManager {
 public:
  bool AddTask(uint32_t gid, bool& queued, bool force, bool repair, char16_t disk) override {
    return kcore::P2pManager::GetInstance().AddTask(gid, queued, force, repair, disk);
  }
  void AddTasks(const std::set<uint32_t>& gids, std::set<uint32_t>& queued, bool force, char16_t disk) override {
    kcore::P2pManager::GetInstance().AddTasks(gids, queued, force, disk);
  }
};

}  // namespace

// The static keeps one reference, so the adapter outlives the pages that share it; it is created
// on the first call.
std::shared_ptr<ITaskManager> ProcessTaskManager() {
  static const std::shared_ptr<ITaskManager> manager = std::make_shared<P2pTaskManager>();
  return manager;
}
