// A FolderId or ContentId on apitool's command line and in its output: 32 hex digits, byte 0
// first (printed in lower case, read in either case).
// Thread-safety: pure functions (parseId prints to stderr on failure).
#pragma once

#include <cstdio>
#include <string>

#include "swarmelapi/swarmelapi.h"

namespace apitool {

inline std::string idText(const corvane_id& id) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : id.bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

inline bool parseId(const std::string& text, corvane_id& id) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  bool ok = text.size() == 2 * sizeof id.bytes;
  for (size_t i = 0; ok && i < sizeof id.bytes; ++i) {
    const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    ok = hi >= 0 && lo >= 0;
    if (ok) id.bytes[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  if (!ok) std::fprintf(stderr, "apitool: not 32 hex digits: %s\n", text.c_str());
  return ok;
}

}  // namespace apitool
