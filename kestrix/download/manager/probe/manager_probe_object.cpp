// The download task manager in the shutdown probe: built on first use with an engine whose
// library starts but whose service never answers (so its dispatch thread ticks without an
// interface), used from the probe's task thread through its queue operations, and ended by its
// own registration at the download-tasks stage.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "kestrix/catalogue/probe/probe_objects.h"
#include "kestrix/download/base/download_timing.h"
#include "kestrix/download/engine/client_entry_points.h"
#include "kestrix/download/manager/p2p_manager.h"

namespace {

int initializeEx(uint32_t, int) { return 0; }
int createInterface(const char16_t*, corvane_interface** out) {
  if (out) *out = nullptr;
  return kcore::kEngineNotBound;
}

std::string gDataDir;

void configure() {
  kcore::ManagerServices services;
  services.bind = [] {
    kcore::ClientEntryPoints points;
    points.initialize_ex = &initializeEx;
    points.create_interface = &createInterface;
    kcore::SetClientEntryPoints(points);
    return 0u;
  };
  services.registerAgain = [] { return true; };
  services.stopService = [] { return 0u; };
  kcore::P2pManager::ConfigureInstance(services);
}

void firstUse() { kcore::P2pManager::GetInstance().Init(); }

void use() {
  kcore::P2pManager& manager = kcore::P2pManager::GetInstance();
  bool queued = false;
  manager.AddTask(1, queued, false, false, 0);
  std::set<uint32_t> added;
  manager.AddTasks({2, 3}, added, false, 0);
  std::vector<kcore::TaskProgress> list;
  manager.GetTaskProgressList(list, 0);
  manager.DeleteTask(3);
}

// Before main: a data folder whose config.ini names a game disk, so the dispatch thread does
// its whole tick.
const bool gAdded = [] {
  std::string pattern = (std::filesystem::temp_directory_path() / "kxprobe-manager-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return false;
  gDataDir = pattern;
  std::ofstream(gDataDir + "/config.ini") << "[config]\ndisk=D\n";
  ::setenv("KX_DATA_DIR", gDataDir.c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(gDataDir, ec);
  });
  configure();  // before any thread can build the manager
  kcore::downloadTiming().dispatch_tick_ms = 5;
  kcore::downloadTiming().manager_stop_ms = 1000;
  return kestrix_probe::AddProbeObject(
      {"manager", "download task manager", kestrix::ShutdownStage::DownloadTasks, &firstUse, &use});
}();

}  // namespace
