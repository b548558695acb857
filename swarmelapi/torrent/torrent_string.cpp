/*
 * Turns a folder id, a time stamp and a content id into one UTF-16 text and parses such text back.
 * Combining escapes hyphens inside the name, so when cracking, the first bare hyphen ends the
 * name. Cracking moves one pointer forward through the three fields and gives up at the first that
 * does not fit.
 */
#include "swarmelapi/torrent/torrent_string.h"

#include <string>

#include "platform/win_error.h"
#include "swarmelapi/torrent/folder_id.h"

namespace swarmelapi {

namespace {

constexpr size_t kNameCharacters = 16;
constexpr size_t kContentBytes = 16;
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr int kMalformed = static_cast<int>(platform::kErrorInvalidName);

// A bare hyphen would end the name early in crack_torrent_string, and a bare percent sign would be
// read as an escape. Everything matched is at most 0x7F, so two hex digits hold it.
bool needs_escape(char16_t c) {
  return c <= u' ' || c == u'%' || c == u',' || c == u'-' || c == u';' || c == u'~' || c == 0x7F;
}

int hex_value(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The byte two escape digits spell, looking only at their low bytes.
char16_t escaped_character(char16_t first, char16_t second) {
  int high = hex_value(static_cast<char16_t>(first & 0xFF));
  if (high < 0) return 0;
  int low = hex_value(static_cast<char16_t>(second & 0xFF));
  // A bad second digit leaves the first as the whole value: "%4g" gives 4, "%41" gives 0x41.
  return low < 0 ? static_cast<char16_t>(high) : static_cast<char16_t>(high * 16 + low);
}

bool is_blank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The C library's unsigned base-10 conversion over UTF-16; returns where it stopped.
const char16_t* read_unsigned(const char16_t* p, uint64_t& value) {
  const char16_t* start = p;
  while (is_blank(*p)) ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  // Going back to the start lets "name--" plus content parse as time stamp 0: the second hyphen is
  // tried as a sign, then found again as the separator.
  if (*p < u'0' || *p > u'9') {
    value = 0;
    return start;
  }
  uint64_t v = 0;
  bool overflow = false;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    const uint64_t digit = *p - u'0';
    // Tested before multiplying, since v wraps: at v = 1844674407370955161 a digit 5 still fits
    // and a 6 overflows. The loop goes on so that the returned pointer is past all the digits.
    if (v > (UINT64_MAX - digit) / 10) overflow = true;
    v = v * 10 + digit;
  }
  value = overflow ? UINT64_MAX : (negative ? 0 - v : v);
  return p;
}

}  // namespace

int combine_torrent_string(const corvane_id& folder_id, uint64_t time_stamp, const corvane_id& content_id,
                           char16_t* out) {
  const std::u16string name = folder_id_name(folder_id);
  char16_t* p = out;
  for (size_t i = 0; i < name.size() && i < kNameCharacters; ++i) {
    const char16_t c = name[i];
    if (needs_escape(c)) {
      *p++ = u'%';
      *p++ = static_cast<char16_t>(kLowerHex[c >> 4]);
      *p++ = static_cast<char16_t>(kLowerHex[c & 0xF]);
    } else {
      *p++ = c;
    }
  }
  *p++ = u'-';
  for (char digit : std::to_string(time_stamp)) *p++ = static_cast<char16_t>(digit);
  *p++ = u'-';
  for (unsigned char byte : content_id.bytes) {
    *p++ = static_cast<char16_t>(kLowerHex[byte >> 4]);
    *p++ = static_cast<char16_t>(kLowerHex[byte & 0xF]);
  }
  *p = u'\0';
  return static_cast<int>(p - out);
}

int crack_torrent_string(const char16_t* text, corvane_id& folder_id, uint64_t& time_stamp, corvane_id& content_id) {
  const char16_t* p = text;
  std::u16string name;
  while (name.size() < kNameCharacters && *p != u'-' && *p != u'\0') {
    if (*p == u'%') {
      if (p[1] == u'\0' || p[2] == u'\0') return kMalformed;
      // Escaped capitals are not lowered here: "%41" enters the name as A, a plain A as a.
      name.push_back(escaped_character(p[1], p[2]));
      p += 3;
    } else {
      const char16_t c = *p++;
      name.push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c);
    }
  }
  if (*p != u'-') return kMalformed;
  folder_id = folder_id_from_name(name);

  p = read_unsigned(p + 1, time_stamp);
  if (*p != u'-') return kMalformed;
  ++p;

  content_id = corvane_id{};
  for (size_t i = 0; i < kContentBytes; ++i) {
    // A NUL is no hex digit, so a short text returns before anything past its end is read.
    const int high = hex_value(p[2 * i]);
    if (high < 0) return kMalformed;
    const int low = hex_value(p[2 * i + 1]);
    if (low < 0) return kMalformed;
    content_id.bytes[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return 0;
}

}  // namespace swarmelapi
