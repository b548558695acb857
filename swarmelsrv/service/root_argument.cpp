/*
 * Turns a caller's counted string into a checked view of its root, without copying, so that
 * callers can tell a missing root from a malformed one.
 */
#include "swarmelsrv/service/root_argument.h"

#include "platform/bstr.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace swarmelsrv {

uint32_t rootArgument(const char16_t* b, std::u16string_view& out) {
  out = {};
  if (!b) return 0;
  const uint32_t bytes = platform::sysStringByteLen(b);
  if (bytes % 2 != 0) return platform::kErrorInvalidParameter;
  const std::u16string_view all(b, bytes / 2);
  // Without a NUL, find returns npos and substr keeps everything.
  const std::u16string_view root = all.substr(0, all.find(u'\0'));
  if (root.empty()) return 0;
  if (root.front() != u'/' || !platform::utf16ToUtf8Strict(root)) return platform::kErrorInvalidParameter;
  out = root;
  return 0;
}

}  // namespace swarmelsrv
