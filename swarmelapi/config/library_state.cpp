/*
 * Holds the settings of the client library in one process-wide record and builds paths from the
 * folder the library was loaded from. The setter stores the settings and marks them as present;
 * the other accessors take the same mutex and return copies, so no reference to the guarded data
 * escapes.
 */
#include "swarmelapi/config/library_state.h"

#include <mutex>

#include "platform/paths.h"

namespace swarmelapi {

namespace {

struct State {
  std::mutex mutex;
  bool initialized = false;
  ApiSettings settings;
};

State& state() {
  // Built on the first call, with initialisation that the language makes thread-safe.
  static State s;
  return s;
}

}  // namespace

std::string library_folder() { return platform::libraryDir(reinterpret_cast<const void*>(&library_folder)); }

std::string library_file(std::string_view rel) { return platform::joinPath(library_folder(), rel); }

bool api_initialized() {
  std::lock_guard g(state().mutex);
  return state().initialized;
}

ApiSettings api_settings() {
  std::lock_guard g(state().mutex);
  return state().settings;
}

void set_api_settings(const ApiSettings& settings) {
  std::lock_guard g(state().mutex);
  state().settings = settings;
  state().initialized = true;
}

std::optional<std::u16string> temp_directory() {
  std::lock_guard g(state().mutex);
  // Keeps "not initialised" (nullopt) apart from "no folder configured" (empty string).
  if (!state().initialized) return std::nullopt;
  return state().settings.temp_directory;
}

bool set_temp_directory(std::u16string text) {
  std::lock_guard g(state().mutex);
  if (!state().initialized) return false;
  state().settings.temp_directory = std::move(text);
  return true;
}

}  // namespace swarmelapi
