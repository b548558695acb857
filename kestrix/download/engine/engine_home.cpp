/*
 * Resolves the data folder afresh on each call and joins program paths to it, so a relative part
 * is given without a leading slash.
 */
#include "kestrix/download/engine/engine_home.h"

#include <filesystem>
#include <system_error>

#include "platform/paths.h"

namespace kcore {

std::string EngineHomeFolder() {
  std::string dir = platform::dataDir();
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(dir, ec);
  // When resolution fails, the folder stays as platform::dataDir() gave it.
  if (!ec && !canonical.empty()) dir = canonical.string();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string ExpectedProgramPath(std::string_view relative) {
  return "\"" + EngineHomeFolder() + std::string(relative) + "\"";
}

}  // namespace kcore
