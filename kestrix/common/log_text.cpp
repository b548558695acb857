/*
 * Makes text fit for a single log line by shortening it to maxBytes and escaping control
 * characters; bytes from 0x80 up pass unchanged, so UTF-8 stays readable.
 */
#include "kestrix/common/log_text.h"

namespace kestrix {

std::string LogSafeText(std::string_view text, size_t maxBytes) {
  size_t keep = text.size();
  if (keep > maxBytes) {
    // Steps back while the first dropped byte continues a UTF-8 character, so none is split: 61 C3
    // A9 with maxBytes 2 keeps only 61 and yields "a...(3 bytes)".
    keep = maxBytes;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(keep + 16);
  for (size_t i = 0; i < keep; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7F) {
      out += char(c);
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  if (keep < text.size()) out += "...(" + std::to_string(text.size()) + " bytes)";
  return out;
}

}  // namespace kestrix
