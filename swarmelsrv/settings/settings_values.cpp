#include "swarmelsrv/settings/settings_values.h"

#include <arpa/inet.h>

#include <cstring>

namespace swarmelsrv {

int64_t parse_number(std::string_view text, size_t* end) {
  size_t i = 0;
  while (i < text.size() && text[i] >= 9 && text[i] <= 32) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') value = value * 10 + static_cast<uint64_t>(text[i++] - '0');
  if (end) *end = i;
  return static_cast<int64_t>(negative ? 0 - value : value);
}

uint32_t parse_ipv4(std::string_view text, sockaddr_in* out) {
  uint8_t parts[4];
  size_t pos = 0;
  for (int k = 0; k < 4; ++k) {
    if (k > 0) {
      if (pos >= text.size() || text[pos] != '.') return kBadAddress;
      ++pos;
    }
    size_t used = 0;
    parts[k] = static_cast<uint8_t>(parse_number(text.substr(pos), &used));
    pos += used;
  }
  uint32_t port = 0;
  if (pos < text.size() && text[pos] == ':') port = static_cast<uint32_t>(parse_number(text.substr(pos + 1)));
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  std::memcpy(&out->sin_addr, parts, 4);
  out->sin_port = htons(static_cast<uint16_t>(port));
  return port;
}

int compare_names(std::string_view a, std::string_view b) {
  for (size_t i = 0;; ++i) {
    int ca = i < a.size() ? static_cast<int8_t>(a[i]) : 0;
    int cb = i < b.size() ? static_cast<int8_t>(b[i]) : 0;
    if (ca != cb) {
      if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
      if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
      if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (ca == 0) return 0;
  }
}

}  // namespace swarmelsrv
