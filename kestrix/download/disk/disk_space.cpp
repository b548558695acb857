/*
 * Answers free-space questions for a drive letter by turning the letter into its mapped folder and
 * asking the platform about that folder. The two Query functions return an error code and log
 * failures; the two Disk functions wrap them and reduce any failure to 0.
 */
#include "kestrix/download/disk/disk_space.h"

#include <optional>

#include "kestrix/common/log.h"
#include "platform/free_space.h"
#include "platform/win_error.h"

namespace {

std::optional<std::string> FolderOf(char letter, const platform::DriveMap& map, const char* what) {
  auto folder = map.folderOf(letter);
  if (!folder) kxlog()->warn("{}: drive {} has no folder in [drives]", what, letter);
  return folder;
}

}  // namespace

uint32_t QueryDiskTotalFreeBytes(char letter, const platform::DriveMap& map, uint64_t& out) {
  // Cleared before the lookup, so an unmapped letter does not leave the caller's old value in
  // place.
  out = 0;
  const auto folder = FolderOf(letter, map, "total free bytes");
  if (!folder) return platform::kErrorPathNotFound;
  const uint32_t error = platform::queryTotalFreeBytes(*folder, out);
  if (error != platform::kErrorSuccess) kxlog()->warn("total free bytes: {} failed, error {}", *folder, error);
  return error;
}

uint32_t QueryDiskAvailableBytes(char letter, const platform::DriveMap& map, uint64_t& out) {
  out = 0;
  const auto folder = FolderOf(letter, map, "available bytes");
  if (!folder) return platform::kErrorPathNotFound;
  const uint32_t error = platform::queryFreeBytes(*folder, out);
  if (error != platform::kErrorSuccess) kxlog()->warn("available bytes: {} failed, error {}", *folder, error);
  return error;
}

// The code is dropped here, so 0 can mean a full disk or a failure; callers that must tell them
// apart use the Query form.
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
