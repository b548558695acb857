/*
 * Opens the client library with dlopen and fills one table of function pointers from it, so that
 * the commands call through the table instead of linking against the library. Loading and binding
 * happen in that order, and a failure in either prints its reason and yields null.
 */
#include "tools/apitool/api_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "platform/paths.h"

namespace apitool {

namespace {

// Fn is deduced from the table field, so each dlsym result is cast to the type that field
// declares.
template <typename Fn>
bool bind(void* lib, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(::dlsym(lib, name));
  if (out == nullptr) std::fprintf(stderr, "apitool: entry point %s missing (127)\n", name);
  return out != nullptr;
}

}  // namespace

const ApiLibrary* load(const cli::Context& ctx) {
  // Static, so the returned pointer stays valid after the call; a further call fills the same
  // table again.
  static ApiLibrary api;
  std::string path = ctx.libPath.empty()
                         ? platform::programDir() + "/../dist/tarnelservice/libswarmelapi.so"
                         : ctx.libPath;
  void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "apitool: cannot load %s: %s (126)\n", path.c_str(), ::dlerror());
    return nullptr;
  }
  // The chain stops at the first name that fails, so one missing entry point is printed, not a
  // list.
  if (!bind(lib, "corvane_initialize_ex", api.initialize_ex) || !bind(lib, "corvane_uninitialize", api.uninitialize) ||
      !bind(lib, "corvane_SetAccountId", api.set_account_id) ||
      !bind(lib, "corvane_create_interface", api.create_interface) ||
      !bind(lib, "corvane_release_interface", api.release_interface) ||
      !bind(lib, "corvane_CombineTorrentStringW", api.combine) || !bind(lib, "corvane_CrackTorrentStringW", api.crack) ||
      !bind(lib, "corvane_GetTotalFoldersAndPeersOnTracker", api.tracker_totals) ||
      !bind(lib, "corvane_GetTotalPeersOfFolder", api.tracker_folder_peers))
    return nullptr;
  return &api;
}

int report(const char* what, int result) {
  std::printf("%s: %d\n", what, result);
  return result == 0 ? 0 : 1;
}

}  // namespace apitool
