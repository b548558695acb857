// Paths of a folder's tag files: the folder, its metadata folder, and in it the tag file named
// like the metadata folder, followed by an extension (".fpt" raw image, ".tor" container, ".crc",
// ".fpt.bak", ".tor.bak", ".crc.old", ".tmp", ".SS"). The file store and the client library
// both name these files, so both take them from here.
// Paths are UTF-8; the folder takes the long form of make_long_path (a "/" added when missing,
// at most 503 UTF-16 units).
// Thread-safety: a value type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Name of the metadata folder inside a folder, and of its tag files.
inline constexpr char kMetadataTag[] = "a17e3c95d20b4f68e91c7d04b6a25f3e";

class TagPath {
 public:
  // Returns 0, 3 for an empty folder path, or 206 for one longer than 503 units.
  static uint32_t create(std::string_view folder, TagPath& out);

  // The folder with a trailing "/".
  const std::string& root() const { return root_; }
  // The metadata folder (no trailing "/").
  std::string metadata_folder() const;
  // The tag file followed by `ext`, e.g. with(".fpt").
  std::string with(std::string_view ext) const;
  // The tag file's name alone (no folder), followed by `ext`.
  static std::string name(std::string_view ext);

 private:
  std::string root_;
};
