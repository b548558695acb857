// Tracker records of the settings document as a deployment writes them: the record bytes
// (flag bytes A and B, the text length with its terminator, four reserved bytes, the text) and
// their standard Base64 form.
#pragma once

#include <cstdint>
#include <string>

namespace swarmelsrv {

inline std::string tracker_record(uint8_t a, uint8_t b, std::string text) {
  text.push_back('\0');
  std::string r(8, '\0');
  r[0] = static_cast<char>(a);
  r[1] = static_cast<char>(b);
  r[2] = static_cast<char>(text.size() & 0xFF);
  r[3] = static_cast<char>(text.size() >> 8);
  return r + text;
}

inline std::string base64(const std::string& bytes) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += t[(v >> k) & 63];
  }
  if (i + 1 == bytes.size()) {
    const uint32_t v = uint8_t(bytes[i]) << 16;
    out += t[v >> 18], out += t[(v >> 12) & 63], out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8;
    out += t[v >> 18], out += t[(v >> 12) & 63], out += t[(v >> 6) & 63], out += '=';
  }
  return out;
}

}  // namespace swarmelsrv
