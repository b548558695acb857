#include "swarmelsrv/settings/settings_text.h"

#include <algorithm>
#include <cstring>

#include "platform/little_endian.h"
#include "platform/text.h"

namespace swarmelsrv {

size_t utf16_to_utf8(const char16_t* in, uint32_t count, char* out, size_t out_size, size_t* in_pos) {
  const bool until_zero = (count & kUntilTerminator) == kUntilTerminator;
  size_t written = 0;
  size_t i = 0;
  for (; until_zero || i < count; ++i) {
    const char16_t c = in[i];
    if (c < 0x80) {
      if (out_size - written < 1) break;
      out[written++] = static_cast<char>(c);
      if (c == 0 && until_zero) {
        ++i;
        break;
      }
    } else if (c < 0x800) {
      if (out_size - written < 2) break;
      out[written++] = static_cast<char>(0xC0 | (c >> 6));
      out[written++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      if (out_size - written < 3) break;
      out[written++] = static_cast<char>(0xE0 | (c >> 12));
      out[written++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[written++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  if (in_pos) *in_pos = i;
  return written;
}

std::string utf16_to_utf8(std::u16string_view in) {
  std::string out(in.size() * 3, '\0');
  // The count form never means "until a terminator" here: longer inputs go in pieces.
  size_t done = 0, written = 0;
  while (done < in.size()) {
    const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(in.size() - done, 0x40000000));
    size_t used = 0;
    written += utf16_to_utf8(in.data() + done, piece, out.data() + written, out.size() - written, &used);
    done += used;
  }
  out.resize(written);
  return out;
}

namespace {

std::string utf16le_bytes_to_utf8(std::string_view bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = platform::loadU16(reinterpret_cast<const uint8_t*>(bytes.data()) + 2 * i);
  }
  return utf16_to_utf8(units);
}

// Length of the sequence a lead byte starts, 0 for a byte that starts none.
size_t narrow_sequence_length(uint8_t lead) {
  if (lead >= 0xC1 && lead <= 0xC3) return 2;
  if (lead >= 0xE1 && lead <= 0xEF) return 3;
  if (lead >= 0xF1 && lead <= 0xF7) return 4;
  if (lead >= 0xF9 && lead <= 0xFB) return 5;
  if (lead == 0xFD) return 6;
  return 0;
}

// True when the bytes pass the narrow UTF-8 scan (or it ended at a cut sequence).
bool passes_narrow_scan(std::string_view raw) {
  const auto* p = reinterpret_cast<const uint8_t*>(raw.data());
  const size_t n = raw.size();
  for (size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t len = narrow_sequence_length(p[i]);
    if (len == 0) return false;
    if (len > n - i) return true;
    for (size_t k = 1; k < len; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

std::string decode_settings_text(std::string_view raw) {
  if (raw.size() >= 3 && std::memcmp(raw.data(), "\xEF\xBB\xBF", 3) == 0) return std::string(raw.substr(3));
  if (raw.size() >= 2 && std::memcmp(raw.data(), "\xFF\xFE", 2) == 0) return utf16le_bytes_to_utf8(raw.substr(2));
  if (raw.find('\0') != std::string_view::npos) return utf16le_bytes_to_utf8(raw);
  if (passes_narrow_scan(raw)) return std::string(raw);
  return platform::gbkToUtf8(raw);
}

}  // namespace swarmelsrv
