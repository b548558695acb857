// The Windows attribute word of a file, emulated on Linux: stored as a little-endian u32 in the
// extended attribute "user.swarmel.attrib"; when a file has none (copied in from elsewhere, or a
// file system without user xattrs) it is derived from the mode: ARCHIVE, plus READONLY when the
// owner cannot write.
//
// Contract:
//  - read_windows_attributes(path, st): the stored word, or the derived one. `st` is the stat of
//    the same file (symlinks followed, as the xattr read follows them). Never fails.
//  - write_windows_attributes(path, word): stores the word; READONLY also clears the write bits
//    of the mode, its absence gives the owner write access. Returns 0 or the Win32 error; a file
//    system without user xattrs gives 0 with only the mode changed.
//  - reset_windows_attributes(path): "normal": owner write access, the xattr removed. Returns 0
//    or the Win32 error (a missing file is 2).
//
// Thread-safety: stateless; safe from any thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace swarmel {

inline constexpr char kAttributesXattr[] = "user.swarmel.attrib";

namespace win_attr {
inline constexpr uint32_t kReadOnly = 0x1, kHidden = 0x2, kSystem = 0x4, kDirectory = 0x10,
                          kArchive = 0x20, kNormal = 0x80, kTemporary = 0x100,
                          kNotContentIndexed = 0x2000;
}  // namespace win_attr

uint32_t read_windows_attributes(const std::string& path, const struct stat& st);
uint32_t write_windows_attributes(const std::string& path, uint32_t word);
uint32_t reset_windows_attributes(const std::string& path);

}  // namespace swarmel
