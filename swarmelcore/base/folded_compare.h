// The one name order of torrent images: UTF-16 code units compared with A-Z folded to a-z and
// nothing else folded (no locale, no other letters). Folder strings, file paths and the keep list
// of obsolete-file deletion all sort and search with it.
// Thread-safety: pure functions.
#pragma once

#include <string_view>

namespace swarmel {

inline char16_t fold_az(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// <0, 0, >0 as a is below, equal to or above b after folding.
inline int compare_folded(std::u16string_view a, std::u16string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t x = fold_az(a[i]), y = fold_az(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace swarmel
