/*
 * Turns a path into its folder form; the empty case returns early because back() needs at least
 * one unit.
 */
#include "enginecommon/make_long_path.h"

#include "platform/win_error.h"

uint32_t make_long_path(std::u16string_view path, std::u16string& out) {
  out.clear();
  if (path.size() > kLongPathMaxUnits) return platform::kErrorFilenameExceedRange;
  if (path.empty()) return 0;
  out.reserve(path.size() + 1);
  out.assign(path);
  if (out.back() != u'/') out.push_back(u'/');
  return 0;
}
