/*
 * Encodes bytes as Base64 into a buffer the caller owns, after checking it against an upper bound
 * on the output, so the writing loop needs no bounds checks of its own.
 */
#include "kestrix/common/base64.h"

#include <stdexcept>

int32_t Base64EncodedLength(int32_t n) {
  if (n < 0) throw std::invalid_argument("Base64EncodedLength: negative size");
  if (n > 0x1FFFFFFF) throw std::length_error("Base64EncodedLength: input too large");
  // For n = 58 this gives 77 + 1 = 78, rounded up to 80 below; two CRLFs make 84, while the
  // encoder writes 82.
  int32_t r = 4 * n / 3 + n % 3;
  if (r % 76 != 0 && r % 4 != 0) r += 4 - r % 4;
  return r + 2 * (r / 76 + 1);
}

bool Base64Encode(const uint8_t* data, int32_t n, char* out, int32_t* size) {
  // A negative or too large n does not return false here: the exception of Base64EncodedLength
  // passes through.
  if (!data || !out || !size || *size < Base64EncodedLength(n)) return false;
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  char* p = out;
  const int32_t groups = n / 3;
  for (int32_t g = 0; g < groups; ++g) {
    const uint8_t* s = data + 3 * g;
    *p++ = alphabet[s[0] >> 2];
    *p++ = alphabet[(s[0] & 3) << 4 | s[1] >> 4];
    *p++ = alphabet[(s[1] & 15) << 2 | s[2] >> 6];
    *p++ = alphabet[s[2] & 63];
    // 19 groups make 76 characters, so 57 bytes end with a CRLF even when nothing follows.
    if ((g + 1) % 19 == 0) {
      *p++ = '\r';
      *p++ = '\n';
    }
  }
  const uint8_t* s = data + 3 * groups;
  switch (n % 3) {
    case 1:
      *p++ = alphabet[s[0] >> 2];
      *p++ = alphabet[(s[0] & 3) << 4];
      *p++ = '=';
      *p++ = '=';
      break;
    case 2:
      *p++ = alphabet[s[0] >> 2];
      *p++ = alphabet[(s[0] & 3) << 4 | s[1] >> 4];
      *p++ = alphabet[(s[1] & 15) << 2];
      *p++ = '=';
      break;
  }
  *size = int32_t(p - out);
  return true;
}
