/*
 * Checks a folder path, lengthens it and derives the UTF-8 and tag-file forms from that one long
 * text, so all three name the same folder. The pointer form only measures the text and hands it to
 * the view form, which does the checks.
 */
#include "swarmelapi/workflow/folder_path.h"

#include "enginecommon/make_long_path.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace swarmelapi {

namespace {
constexpr size_t kMaxScanUnits = 32767;

bool has_parent_component(std::u16string_view p) {
  size_t start = 0;
  // "<=" also admits the empty piece after a final "/"; the last piece sets start to size + 1,
  // which ends the loop.
  while (start <= p.size()) {
    size_t end = p.find(u'/', start);
    if (end == std::u16string_view::npos) end = p.size();
    if (p.substr(start, end - start) == u"..") return true;
    start = end + 1;
  }
  return false;
}
}  // namespace

uint32_t folder_path_text(const char16_t* path, FolderPathText& out) {
  if (path == nullptr) return platform::kErrorInvalidParameter;
  size_t n = 0;
  while (n < kMaxScanUnits && path[n] != 0) ++n;
  return folder_path_text(std::u16string_view(path, n), out);
}

uint32_t folder_path_text(std::u16string_view path, FolderPathText& out) {
  if (path.empty() || path.front() != u'/' || has_parent_component(path)) return platform::kErrorInvalidName;
  if (!platform::utf16ToUtf8Strict(path)) return platform::kErrorInvalidName;
  std::u16string wide;
  if (const uint32_t rc = make_long_path(path, wide)) return rc;
  out.utf8 = platform::utf16ToUtf8(wide);
  out.wide = std::move(wide);
  return TagPath::create(out.utf8, out.tag);
}

}  // namespace swarmelapi
