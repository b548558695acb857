/*
 * Brings up the conf and temp folders before the ring log, so a folder failure is returned as a
 * Win32 code while the log is still unstarted.
 */
#include "swarmelsrv/service/stand_in_engine.h"

#include <spdlog/spdlog.h>

#include <filesystem>

#include "platform/paths.h"
#include "platform/win_error.h"

namespace swarmelsrv {

uint32_t StandInEngine::start() {
  std::error_code ec;
  for (const char* sub : {"appdata/conf", "appdata/temp"}) {
    // Folders that already exist are no error, so repeated starts pass.
    const std::string dir = platform::joinPath(home_, sub);
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      spdlog::error("swarmelsrv: cannot create {}: {}", dir, ec.message());
      return platform::errnoToWin32ForPath(ec.value(), dir);
    }
  }
  return ringLog_.start(home_);
}

void StandInEngine::stop() { ringLog_.stop(); }

}  // namespace swarmelsrv
