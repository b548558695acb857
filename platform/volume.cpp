#include "platform/volume.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/win_error.h"

namespace platform {

namespace {

VolumeHook& hook() {
  static VolumeHook h;
  return h;
}

// Mount points in mountinfo escape blanks, tabs, new lines and backslashes as three octal digits.
std::string unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field.find_first_not_of("01234567", i + 1) >= i + 4) {
      out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
      continue;
    }
    out += field[i];
  }
  return out;
}

bool under(const std::string& path, const std::string& mountPoint) {
  if (mountPoint == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
         (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// The deepest mount that holds the path's real form (the last one listed when several share a
// mount point: it lies on top). A line: "id parent major:minor root mountpoint options
// [optional fields] - type source super-options".
void readMountTable(const std::string& path, VolumeFacts& out) {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return;
  char real[PATH_MAX];
  const std::string resolved = ::realpath(path.c_str(), real) ? std::string(real) : path;
  size_t best = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, mountPoint, word, type, source;
    if (!(fields >> id >> parent >> numbers >> root >> mountPoint)) continue;
    while (fields >> word && word != "-") {}
    if (!(fields >> type >> source)) continue;
    mountPoint = unescape(mountPoint);
    if (!under(resolved, mountPoint) || mountPoint.size() < best) continue;
    best = mountPoint.size();
    out.mountPoint = mountPoint;
    out.type = type;
    out.source = unescape(source);
  }
}

}  // namespace

void setVolumeHookForTest(VolumeHook h) { hook() = std::move(h); }

uint32_t queryVolume(const std::string& path, VolumeFacts& out) {
  out = VolumeFacts{};
  if (hook()) return hook()(path, out);
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return errnoToWin32ForPath(errno, path);
  out.availableBytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
  readMountTable(path, out);
  return kErrorSuccess;
}

std::string describeVolume(const VolumeFacts& v) {
  std::string text = v.mountPoint.empty() ? std::string("?") : v.mountPoint;
  if (!v.source.empty() || !v.type.empty()) {
    text += " (" + v.source;
    if (!v.source.empty() && !v.type.empty()) text += ", ";
    text += v.type + ")";
  }
  return text + ", " + std::to_string(v.availableBytes) + " bytes free";
}

}  // namespace platform
