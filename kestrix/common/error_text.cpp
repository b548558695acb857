/*
 * Fetches the system text and cuts one trailing piece per pass, so "Done.\r\n" ends as "Done".
 */
#include "kestrix/common/error_text.h"

#include <array>
#include <string_view>

#include "platform/win_error.h"

namespace {

bool endsWithTrimmed(std::string_view text, std::size_t& cut) {
  // The NUL needs its explicit length: from a plain literal the view would be empty, match every
  // text with cut 0 and loop for ever.
  static constexpr std::array<std::string_view, 6> kTrim = {" ", "\r", "\n", ".", "\xE3\x80\x82", std::string_view("\0", 1)};
  for (std::string_view t : kTrim) {
    if (text.size() >= t.size() && text.substr(text.size() - t.size()) == t) {
      cut = t.size();
      return true;
    }
  }
  return false;
}

}  // namespace

std::string GetErrorText(int code) {
  std::string text = platform::winErrorText(static_cast<uint32_t>(code));
  std::size_t cut = 0;
  while (!text.empty() && endsWithTrimmed(text, cut)) text.resize(text.size() - cut);
  return text;
}
