/*
 * Creates the one download manager and carries it from start to teardown. Init binds the engine
 * library, installs the download procedure and starts the thread that runs the dispatch loop;
 * Shutdown ends that thread, then empties the queues and clears the entry points. GetInstance
 * registers the teardown step, which shuts the manager down before it stops the transfer service.
 * The queues, errors and disks are guarded by queueLock_, and quit_ is the event that ends the
 * loop.
 */
#include "kestrix/download/manager/p2p_manager.h"

#include <fmt/format.h>

#include <cstring>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/lifetime/process_objects.h"
#include "kestrix/common/log.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/download/base/download_timing.h"
#include "kestrix/download/base/locked_slot.h"
#include "kestrix/download/engine/client_entry_points.h"
#include "kestrix/download/engine/service_control.h"
#include "kestrix/download/procedure/download_procedure.h"
#include "kestrix/download/task/engine_folder_ops.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace kcore {
namespace {

LockedSlot<ManagerServices>& instanceSettings() {
  static auto* settings = new LockedSlot<ManagerServices>;
  return *settings;
}

}  // namespace

// An id is read in one of two ways. If bytes 14 and 15, low byte first, give 0x5743, the first 14
// bytes are up to seven UTF-16 units ending early at a zero; otherwise the bytes up to the first
// zero, at most 16, are the name as it stands.
std::string FolderIdDisplayName(const corvane_id& id) {
  const uint16_t marker = uint16_t(id.bytes[14] | id.bytes[15] << 8);
  if (marker == 0x5743) {
    std::u16string name;
    for (int i = 0; i < 7; ++i) {
      const char16_t c = char16_t(id.bytes[2 * i] | id.bytes[2 * i + 1] << 8);
      if (c == 0) break;
      name.push_back(c);
    }
    return WideToUtf8(name);
  }
  size_t n = 0;
  while (n < sizeof(id.bytes) && id.bytes[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(id.bytes), n);
}

// Has an effect only before the first GetInstance, which takes the settings once when it builds
// the manager.
void P2pManager::ConfigureInstance(ManagerServices services) {
  instanceSettings().set(std::move(services));
}

P2pManager& P2pManager::GetInstance() {
  // Never destroyed: its end runs in the ordered teardown, and a thread abandoned at exit may
  // still reach its locks.
  static P2pManager* manager = [] {
    auto* m = new P2pManager(instanceSettings().get());
    SetTaskNameLookup([m](uint32_t gid) -> std::optional<std::u16string> {
      TaskProp prop;
      if (!m->GetTaskProp(gid, &prop)) return std::nullopt;
      return WideField(prop.name);
    });
    kestrix::RegisterShutdown(kestrix::ShutdownStage::DownloadTasks, "download task manager", [m](bool release) {
      if (!m->ShutDown()) m->Shutdown();
      const uint32_t stopped = m->services_.stopService ? m->services_.stopService() : StopP2pService();
      kxlog()->info("stop swarmelsrv at exit: {}", stopped);
      if (release) m->Free();
    });
    return m;
  }();
  return *manager;
}

std::shared_ptr<kestrix::ITaskDeleter> P2pManager::TaskDeleter() {
  // The deleter does nothing, because the manager is never destroyed and the shared pointer does
  // not own it.
  return std::shared_ptr<kestrix::ITaskDeleter>(&GetInstance(), [](kestrix::ITaskDeleter*) {});
}

P2pManager::P2pManager(ManagerServices services)
    : services_(std::move(services)), quit_(std::make_shared<platform::Event>(platform::EventReset::Manual)) {
  SetPeriod(downloadTiming().thread_period_ms);
}

P2pManager::~P2pManager() {
  quit_->set();
  StopInDestructor(downloadTiming().manager_stop_ms);
}

LocalGameDb& P2pManager::Database() { return services_.tasks.db ? *services_.tasks.db : LocalGameDb::Instance(); }

bool P2pManager::Init() {
  if (!InitializeEngine(services_.bind)) return false;
  // Every task the dispatch loop starts runs the download procedure; installed before the first.
  if (services_.installProcedure) services_.installProcedure();
  else InstallDownloadProcedure();
  shutDown_ = false;
  // The event is of the manual kind and stays set after a Shutdown; unless it is reset, a new
  // thread would leave at its first wait.
  quit_->reset();
  // The thread ends on AppExitEvent; Shutdown also asks through this event, since a thread that
  // ignores it could only be abandoned here, never killed.
  SetStopEvent(quit_);
  return ThreadEx::Start();
}

// The thread is asked to end first, while the queues still hold their tasks, so that its stop
// sequence can reach them.
void P2pManager::Shutdown() {
  quit_->set();
  ThreadEx::Stop(downloadTiming().manager_stop_ms);
  // The queues are swapped into locals so that the lock is held only briefly and the tasks are let
  // go after it is released.
  Queue running, waiting, suspended;
  std::map<const TaskImpl*, TaskErrorEntry> errors;
  {
    std::lock_guard<std::recursive_mutex> lock(queueLock_);
    running.swap(running_);
    waiting.swap(waiting_);
    suspended.swap(suspended_);
    errors.swap(errors_);
  }
  // Tasks whose last reference goes here stop their own threads, outside the queue lock.
  running.clear();
  waiting.clear();
  suspended.clear();
  errors.clear();
  ClearClientEntryPoints();
  shutDown_ = true;
  kxlog()->info("uninitialize p2p module.");
}

void P2pManager::Free() {
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  Queue().swap(running_);
  Queue().swap(waiting_);
  Queue().swap(suspended_);
  errors_.clear();
  disks_.clear();
}

std::set<char16_t> P2pManager::Disks() {
  std::lock_guard<std::recursive_mutex> lock(queueLock_);
  return disks_;
}

}  // namespace kcore
