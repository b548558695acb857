/*
 * Derives the tag file paths from one stored root, which create() checks in UTF-16 units and keeps
 * as UTF-8.
 */
#include "enginecommon/tag_path.h"

#include "enginecommon/make_long_path.h"
#include "platform/text.h"
#include "platform/win_error.h"

uint32_t TagPath::create(std::string_view folder, TagPath& out) {
  if (folder.empty()) return platform::kErrorPathNotFound;
  std::u16string long_path;
  // Returning before root_ is assigned keeps the previous path when a folder is refused.
  if (uint32_t rc = make_long_path(platform::utf8ToUtf16(folder), long_path)) return rc;
  out.root_ = platform::utf16ToUtf8(long_path);
  return 0;
}

std::string TagPath::metadata_folder() const { return root_ + kMetadataTag; }

std::string TagPath::name(std::string_view ext) {
  std::string n = kMetadataTag;
  n += ext;
  return n;
}

std::string TagPath::with(std::string_view ext) const { return metadata_folder() + '/' + name(ext); }
