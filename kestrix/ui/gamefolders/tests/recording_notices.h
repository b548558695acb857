// A recording stand-in for the game service's notices of the folder commands.
#pragma once

#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "kestrix/common/wide_text.h"
#include "kestrix/ui/gamefolders/game_folder_services.h"

// Each call is stored under the mutex, so notices may come from other threads; a test that reads
// the lists without it must wait until those calls have ended.
struct RecordingNotices : kestrix::GameNotices {
  int NotifyRemove(uint32_t gid, bool filesDeleted) override {
    std::lock_guard<std::mutex> hold(mutex);
    removals.emplace_back(gid, filesDeleted);
    return 1;
  }
  int NotifyPath(uint32_t gid, const std::u16string& folder) override {
    std::lock_guard<std::mutex> hold(mutex);
    // Stored as UTF-8 to compare with plain string literals.
    paths.emplace_back(gid, WideToUtf8(folder));
    return 1;
  }
  std::mutex mutex;
  std::vector<std::pair<uint32_t, bool>> removals;
  std::vector<std::pair<uint32_t, std::string>> paths;
};
