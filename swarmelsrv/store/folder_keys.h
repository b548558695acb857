// The orders of the folder store's three indexes.
//
// Contract:
//  - compare_ids(a, b): two 16-byte ids (FolderId or ContentId) read as two little-endian u64,
//    ordered by the second (bytes 8 to 15) and then by the first (bytes 0 to 7); -1, 0 or 1.
//  - compare_roots(a, b): UTF-16 texts compared unit by unit as unsigned 16-bit values after
//    folding 'A'..'Z' to lower case (no other case folding); a text that is a prefix of the
//    other sorts first.
//  - priority_key(folder_id, out): true when the id is ASCII digits followed only by zero bytes
//    (an all-zero id counts, with the value 0); out receives the decimal value.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/little_endian.h"

namespace swarmelsrv {

inline int compare_ids(const uint8_t* a, const uint8_t* b) {
  const uint64_t ah = platform::loadU64(a + 8), bh = platform::loadU64(b + 8);
  if (ah != bh) return ah < bh ? -1 : 1;
  const uint64_t al = platform::loadU64(a), bl = platform::loadU64(b);
  if (al != bl) return al < bl ? -1 : 1;
  return 0;
}

inline char16_t fold_az(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

inline int compare_roots(std::u16string_view a, std::u16string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = fold_az(a[i]), y = fold_az(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

inline bool priority_key(const uint8_t* folder_id, uint64_t* out) {
  uint64_t value = 0;
  int i = 0;
  for (; i < 16 && folder_id[i] >= '0' && folder_id[i] <= '9'; ++i) value = value * 10 + (folder_id[i] - '0');
  for (int k = i; k < 16; ++k)
    if (folder_id[k] != 0) return false;
  *out = value;
  return true;
}

}  // namespace swarmelsrv
