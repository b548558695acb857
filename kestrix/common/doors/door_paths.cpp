/*
 * Builds a door's full path in the runtime folder and rejects one too long to bind.
 */
#include "kestrix/common/doors/door_paths.h"

#include <sys/un.h>

#include "platform/paths.h"
#include "platform/win_error.h"

namespace kestrix {

uint32_t DoorPath(std::string_view file, std::string& out) {
  out.clear();
  std::string dir;
  if (const uint32_t rc = platform::runtimeDir(dir)) return rc;
  std::string path = platform::joinPath(dir, file);
  // The >= keeps one byte for the terminating NUL; out stays empty on failure.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return platform::kErrorFilenameExceedRange;
  out = std::move(path);
  return platform::kErrorSuccess;
}

}  // namespace kestrix
