// The folder path text of the workflows: a caller's UTF-16 folder path checked and put in the
// long form, in the three shapes the workflows hand on (UTF-16 for the service, UTF-8 for the
// file store, the tag files' paths).
//
// Contract: folder_path_text(path, out) returns
//  - 87 for a null path;
//  - 123 when the text holds an unpaired surrogate, is not absolute (does not start with "/"),
//    or has a ".." component: a folder path names the folder whose files are created, moved and
//    deleted, so it is never resolved against anything;
//  - 206 when the long form passes 503 units (never cut: a cut path names another folder);
//  - 0 with out filled: wide and utf8 end with one "/".
// Texts are read up to their NUL, at most 32,767 units (a longer text counts as that long).
//
// Thread-safety: pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "enginecommon/tag_path.h"

namespace swarmelapi {

struct FolderPathText {
  std::u16string wide;
  std::string utf8;
  TagPath tag;
};

uint32_t folder_path_text(const char16_t* path, FolderPathText& out);
uint32_t folder_path_text(std::u16string_view path, FolderPathText& out);

}  // namespace swarmelapi
