/*
 * Looks up one time-out in the INI file named by the environment, with the caller's default as
 * fallback.
 */
#include "platform/timing_file.h"

#include <cstdlib>

#include "platform/ini.h"

namespace platform {

uint32_t timingValue(std::string_view section, std::string_view key, uint32_t def) {
  const char* file = std::getenv(kTimingFileEnv);
  if (file == nullptr || file[0] == '\0') return def;
  return getProfileInt(section, key, static_cast<int>(def), file);
}

}  // namespace platform
