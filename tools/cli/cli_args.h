// Argument parsing shared by the development CLIs.
// Thread-safety: pure functions (they print to stderr on failure).
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>

namespace cli {

// A whole-text u32 in decimal, or in hex after "0x"; prints "<program>: not a number: <text>"
// and returns false otherwise.
inline bool parseU32(const char* program, const std::string& text, uint32_t& out) {
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* begin = text.data() + (hex ? 2 : 0);
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(begin, end, out, hex ? 16 : 10);
  if (ec == std::errc() && p == end && begin != end) return true;
  std::fprintf(stderr, "%s: not a number: %s\n", program, text.c_str());
  return false;
}

// A whole-text number in decimal (a sign only for signed T), quietly: false for any other text.
template <class T>
bool parseDecimal(const std::string& text, T& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

}  // namespace cli
