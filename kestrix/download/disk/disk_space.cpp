#include "kestrix/download/disk/disk_space.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sys/statvfs.h>

#include "kestrix/common/log.h"
#include "platform/free_space.h"
#include "platform/win_error.h"

namespace {

TotalFreeBytesHook& Hook() {
  static TotalFreeBytesHook hook;
  return hook;
}

std::optional<std::string> FolderOf(char letter, const platform::DriveMap& map, const char* what) {
  auto folder = map.folderOf(letter);
  if (!folder) kxlog()->warn("{}: drive {} has no folder in [drives]", what, letter);
  return folder;
}

}  // namespace

void SetTotalFreeBytesHookForTest(TotalFreeBytesHook hook) { Hook() = std::move(hook); }

uint32_t QueryDiskTotalFreeBytes(char letter, const platform::DriveMap& map, uint64_t& out) {
  out = 0;
  const auto folder = FolderOf(letter, map, "total free bytes");
  if (!folder) return platform::kErrorPathNotFound;
  if (const auto& hook = Hook()) return hook(*folder, out);
  const char* env = std::getenv("KX_FREE_BYTES");
  if (env && *env) return platform::queryFreeBytes(*folder, out);  // the seam names one figure for all
  struct statvfs st {};
  if (::statvfs(folder->c_str(), &st) != 0) {
    const uint32_t error = platform::errnoToWin32ForPath(errno, *folder);
    kxlog()->warn("total free bytes: statvfs {} failed, error {}", *folder, error);
    return error;
  }
  out = static_cast<uint64_t>(st.f_bfree) * static_cast<uint64_t>(st.f_frsize);
  return platform::kErrorSuccess;
}

uint32_t QueryDiskAvailableBytes(char letter, const platform::DriveMap& map, uint64_t& out) {
  out = 0;
  const auto folder = FolderOf(letter, map, "available bytes");
  if (!folder) return platform::kErrorPathNotFound;
  const uint32_t error = platform::queryFreeBytes(*folder, out);
  if (error != platform::kErrorSuccess) kxlog()->warn("available bytes: {} failed, error {}", *folder, error);
  return error;
}

uint64_t DiskTotalFreeBytes(char letter, const platform::DriveMap& map) {
  uint64_t out = 0;
  QueryDiskTotalFreeBytes(letter, map, out);
  return out;
}

uint64_t DiskAvailableBytes(char letter, const platform::DriveMap& map) {
  uint64_t out = 0;
  QueryDiskAvailableBytes(letter, map, out);
  return out;
}
