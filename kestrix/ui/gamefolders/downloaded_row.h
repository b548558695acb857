// DownloadedRow: what the folder commands read of one shown row of the downloaded page.
//
// Thread-safety: a plain value.
#pragma once

#include <cstdint>
#include <string>

namespace kestrix {

struct DownloadedRow {
  uint32_t gid = 0;
  std::u16string name;
  std::u16string path;    // the stored Windows form ("D:\mydepot\8006\")
  bool deleting = false;  // the row's status text is "正在删除"
};

}  // namespace kestrix
