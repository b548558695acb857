// CatalogGame: one game of the cloud catalogue as parsed from the catalogue document, and the
// map of them keyed by game id.
//
// Texts are UTF-16 and never longer than their field width less one (the width counts the
// terminating NUL of the record the catalogue was designed around); a longer text is cut, never
// refused. A default-built record is all zero with every text empty.
// Thread-safety: plain value type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace kestrix {

// Field widths in UTF-16 units, terminating NUL included.
inline constexpr size_t kCategoryWidth = 40;
inline constexpr size_t kNameWidth = 64;
inline constexpr size_t kAliasWidth = 64;
inline constexpr size_t kLongTextWidth = 260;  // grungame, gpath, gprogress, gmemo, gconfig
inline constexpr size_t kTorrentWidth = 1024;

struct CatalogGame {
  uint32_t gid = 0;
  int32_t aid = 0;
  std::u16string gcategory;  // a CategoryIdTable text or empty
  std::u16string gname;
  std::u16string galias;
  std::u16string grungame;   // program that starts the game
  std::u16string gpath;      // folder relative to a game disk
  uint32_t gsize = 0;        // kilobytes
  std::u16string gprogress;
  uint32_t idcdate = 0;      // added to the catalogue, seconds since 1970
  std::u16string gmemo;
  uint32_t idcdelete = 0;    // 1 when withdrawn
  uint32_t idcver = 0;
  uint32_t idcclick = 0;
  uint32_t allowdel = 0;
  std::u16string gconfig;
  std::u16string torrent;
  uint32_t idcuptime = 0;    // last update in the catalogue, seconds since 1970
  uint32_t deletetype = 0;   // raw withdraw value: 0 present, 2 withdrawn and folder deleted

  bool operator==(const CatalogGame&) const = default;
};

using CatalogueMap = std::map<uint32_t, CatalogGame>;

}  // namespace kestrix
