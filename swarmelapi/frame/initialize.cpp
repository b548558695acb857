// Entry points 1 to 3: start and end of the library in a host process.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "enginecommon/engine_log_name.h"
#include "enginecommon/log_writer.h"
#include "swarmelapi/config/p2p_config.h"
#include "swarmelapi/config/peers_settings.h"
#include "swarmelapi/frame/api_timing.h"
#include "swarmelapi/config/library_state.h"
#include "swarmelapi/frame/service_refresh.h"
#include "swarmelapi/service/service_context.h"
#include "swarmelapi/swarmelapi.h"
#include "swarmelcore/library_start.h"

namespace {

constexpr uint32_t kAccountFlag = 0x80000000u;
constexpr unsigned kLibraryBits = 64;

}  // namespace

int corvane_initialize(uint32_t account) { return corvane_initialize_ex(account, 0); }

int corvane_initialize_ex(uint32_t account, int no_upload) {
  using namespace swarmelapi;
  fs_start_up();  // its result carries nothing: the file store runs without its log when it must
  load_api_timing();
  account &= ~kAccountFlag;

  // Every path from the library's own folder, never the host's. Folder creation failures show
  // up as the log's failure below or as the notes of the settings files.
  for (const char* sub : {"appdata", "appdata/conf", "appdata/temp"}) ::mkdir(library_file(sub).c_str(), 0755);
  engine_log_location log = locate_engine_log(reinterpret_cast<const void*>(&corvane_initialize_ex));

  std::vector<std::string> notes;
  StartSettings start = read_start_settings(library_file("appdata/conf/p2pconfig.xml"), no_upload, notes);
  PeersStart peers = apply_peers_settings(library_file("appdata/conf/peers.ini"), account, notes);
  if (peers.service_outdated) stop_outdated_service(notes);

  ApiSettings settings;
  settings.log_name = log.name;
  settings.node_id = peers.node_id;
  settings.find = start.find;
  settings.restart_log_path = library_file("appdata/temp/restart.log");
  service_context().restart_log_path = settings.restart_log_path;
  uint32_t error = 0;
  if (!library_log().open(log.path, &error)) {
    // No log, no temp directory: the host takes any non-zero result as a library it cannot use.
    set_api_settings(settings);
    return static_cast<int>(error);
  }
  settings.temp_directory = std::move(start.temp_directory);
  set_api_settings(settings);
  log_printf(2, "%s initialized.\r\n", log.name.c_str());
  for (const std::string& note : notes) log_printf(2, "%s", note.c_str());
  return 0;
}

int corvane_uninitialize() {
  log_printf(2, "swarmelapi%u uninitialized.\r\n", kLibraryBits);
  library_log().close();
  return 0;
}
