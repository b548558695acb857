// A temporary install tree for tests of the deliverable: <root>/tarnelservice/ holding copies
// of libswarmelapi.so and libswarmelcore.so, loaded from there as a host loads them (dlopen,
// entry points bound by name), a private service store ($KX_SERVICE_ROOT) and a timing file
// ($KX_TIMING_FILE) with short waits. One tree per test process; it is never unloaded, and
// removed when the process ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "swarmelapi/swarmelapi.h"

namespace swarmelapi_test {

struct InstallTree {
  static InstallTree& get();

  std::string root;         // the temporary folder
  std::string library_dir;  // <root>/tarnelservice
  std::string store;        // the service store
  std::string log_name;     // "<this test program>.swarmelapi"

  corvane_initialize_fn initialize = nullptr;
  corvane_initialize_ex_fn initialize_ex = nullptr;
  corvane_uninitialize_fn uninitialize = nullptr;
  corvane_SetAccountId_fn set_account_id = nullptr;

  std::string file(std::string_view rel) const { return library_dir + "/" + std::string(rel); }
  // Removes "appdata" with everything in it: each case starts from a fresh tree.
  void reset_appdata() const;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view data);
// The lines of a UTF-16LE log with byte-order mark, as UTF-8, each with its "\r\n"; empty
// when the file is missing or has no mark.
std::vector<std::string> log_lines(const std::string& path);

}  // namespace swarmelapi_test
