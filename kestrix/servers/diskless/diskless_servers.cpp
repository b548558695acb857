/*
 * Holds one pair of clients for the process and takes it down in two steps, first stopping, then
 * letting go. Configure parks the settings in a file-level slot that Instance reads just once,
 * while it builds the holder, so a later Configure has no effect on it. The shutdown callback
 * added there leads through End to Stop. mutex_ covers the pointers and the stopped flag alone;
 * waiting for threads and freeing clients happen on local copies outside it, so the accessors are
 * not held up.
 */
#include "kestrix/servers/diskless/diskless_servers.h"

#include <exception>
#include <optional>

#include "kestrix/catalogue/lifetime/process_objects.h"
#include "kestrix/common/log.h"

namespace kestrix {

namespace {
std::mutex gConfigMutex;
std::optional<std::pair<DisklessSettings, GameMgrSettings>> gConfigured;
}  // namespace

void DisklessServers::Configure(DisklessSettings diskless, GameMgrSettings gameMgr) {
  std::lock_guard<std::mutex> lock(gConfigMutex);
  gConfigured.emplace(std::move(diskless), std::move(gameMgr));
}

DisklessServers& DisklessServers::Instance() {
  static DisklessServers* const holder = [] {
    std::optional<std::pair<DisklessSettings, GameMgrSettings>> settings;
    {
      // Copied out so that the lock is not held while the timing file is read and the clients are
      // built.
      std::lock_guard<std::mutex> lock(gConfigMutex);
      settings = gConfigured;
    }
    if (!settings) settings.emplace(DisklessSettings::FromTimingFile(), GameMgrSettings::FromTimingFile());
    auto* h = new DisklessServers(std::move(settings->first), std::move(settings->second));
    RegisterShutdown(ShutdownStage::ServerClients, "DisklessServers", [h](bool release) { h->End(release); });
    return h;
  }();
  return *holder;
}

DisklessServers::DisklessServers(DisklessSettings diskless, GameMgrSettings gameMgr)
    : diskless_(std::make_shared<TrovDisklessSrv>(std::move(diskless))),
      gameMgr_(TrovGameMgrSrv::MakeShared(std::move(gameMgr))) {}

std::shared_ptr<TrovDisklessSrv> DisklessServers::diskless() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return diskless_;
}

std::shared_ptr<TrovGameMgrSrv> DisklessServers::gameMgr() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gameMgr_;
}

void DisklessServers::Stop() {
  try {
    kxlog()->info("trovserver stop");
    kxlog()->info("TrovGameMgrSrv stop");
    std::shared_ptr<TrovGameMgrSrv> mgr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return;
      // Set under the same lock as the test above, so of two callers at once just one reaches
      // mgr->Stop().
      stopped_ = true;
      mgr = gameMgr_;
    }
    if (mgr) mgr->Stop();
  } catch (const std::exception& e) {
    kxlog()->error("diskless servers stop failed: {}", e.what());
  }
}

void DisklessServers::End(bool release) {
  // Must come before the swap below: Stop takes the manager's client from gameMgr_ and would find
  // null there afterwards.
  Stop();
  if (!release) return;
  std::shared_ptr<TrovDisklessSrv> diskless;
  std::shared_ptr<TrovGameMgrSrv> mgr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    diskless.swap(diskless_);
    mgr.swap(gameMgr_);
  }
  // Freed here, outside the lock, unless a caller still holds them.
}

}  // namespace kestrix
