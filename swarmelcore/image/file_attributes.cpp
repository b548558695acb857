/*
 * Keeps a Windows attribute word in an extended attribute and mirrors its READONLY bit into the
 * mode, from which reading derives a word when no four-byte one is stored.
 */
#include "swarmelcore/image/file_attributes.h"

#include <sys/xattr.h>

#include <cerrno>

#include "platform/win_error.h"
#include "swarmelcore/image/torrent_format.h"

namespace swarmel {
namespace {

bool no_xattr_support(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

uint32_t set_owner_write(const std::string& path, bool writable) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return platform::errnoToWin32ForPath(errno, path);
  mode_t mode = st.st_mode & 07777;
  // 0444 becomes 0644 when writable, and 0664 becomes 0444 when not.
  mode_t next = writable ? (mode | S_IWUSR) : (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
  if (next != mode && ::chmod(path.c_str(), next) != 0) return platform::errnoToWin32ForPath(errno, path);
  return 0;
}

}  // namespace

uint32_t read_windows_attributes(const std::string& path, const struct stat& st) {
  uint8_t raw[4];
  if (::getxattr(path.c_str(), kAttributesXattr, raw, sizeof raw) == static_cast<ssize_t>(sizeof raw))
    return load_u32(raw);
  uint32_t word = win_attr::kArchive;
  // A regular file of mode 0444 gives 0x20 | 0x1 = 0x21.
  if ((st.st_mode & S_IWUSR) == 0) word |= win_attr::kReadOnly;
  if (S_ISDIR(st.st_mode)) word |= win_attr::kDirectory;
  return word;
}

uint32_t write_windows_attributes(const std::string& path, uint32_t word) {
  uint8_t raw[4];
  store_u32(raw, word);
  // Stored before the mode changes, since an unprivileged owner cannot set a user attribute once
  // the write bits are gone.
  if (::setxattr(path.c_str(), kAttributesXattr, raw, sizeof raw, 0) != 0 && !no_xattr_support(errno))
    return platform::errnoToWin32ForPath(errno, path);
  return set_owner_write(path, (word & win_attr::kReadOnly) == 0);
}

uint32_t reset_windows_attributes(const std::string& path) {
  // Write access comes first because removing a user attribute needs write permission on the file.
  if (uint32_t rc = set_owner_write(path, true)) return rc;
  if (::removexattr(path.c_str(), kAttributesXattr) != 0 && errno != ENODATA && !no_xattr_support(errno))
    return platform::errnoToWin32ForPath(errno, path);
  return 0;
}

}  // namespace swarmel
