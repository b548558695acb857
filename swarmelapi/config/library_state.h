// The process-wide state of the client library that corvane_initialize_ex fills and the other
// parts of the library read.
//
// Contract:
//  - library_folder() is the folder of the library's own file (never the host program's); the
//    library's files live below it: "appdata/conf" (settings shared with the service) and
//    "appdata/temp" (logs). library_file(rel) joins rel to it.
//  - ApiSettings: the values of the last corvane_initialize_ex. Before it has run,
//    api_initialized() is false and temp_directory() is nullopt (no setting exists yet).
//  - set_temp_directory(text) replaces the temp directory; false (nothing set) before
//    initialisation.
//
// Thread-safety: every function may be called from any thread; the settings are guarded by
// one mutex and handed out as copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace swarmelapi {

struct ApiSettings {
  std::string log_name;            // "<host program>.swarmelapi"
  uint64_t node_id = 0;            // sent in every tracker query
  int64_t find = 23;               // bits 8 and up of the planning flags
  std::u16string temp_directory;   // folder of the update work files; empty = none
  std::string restart_log_path;    // "appdata/temp/restart.log" below the library folder
};

std::string library_folder();
std::string library_file(std::string_view rel);

bool api_initialized();
ApiSettings api_settings();
void set_api_settings(const ApiSettings& settings);
std::optional<std::u16string> temp_directory();
bool set_temp_directory(std::u16string text);

}  // namespace swarmelapi
