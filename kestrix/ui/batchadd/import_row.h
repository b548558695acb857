// ImportRow: one game folder the batch-add search found, in list order.
// Thread-safety: plain value type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrix {

struct ImportRow {
  int matched = 1;          // 1 for every row the search produces
  uint64_t gameId = 0;      // the torrent image's resource id
  uint64_t totalBytes = 0;  // the image's total byte count
  uint64_t time = 0;        // the image's creation time
  std::u16string name;      // the game's name in the cloud catalogue
  std::u16string folder;    // the folder in the stored Windows form, ending in a backslash

  bool operator==(const ImportRow&) const = default;
};

using ImportRows = std::vector<ImportRow>;

}  // namespace kestrix
