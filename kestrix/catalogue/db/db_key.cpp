/*
 * Turns a key text into the database key by chaining Base64, MD5 and a UTF-16LE spelling of the
 * digest, wiping the intermediate text buffers on the way.
 */
#include "kestrix/catalogue/db/db_key.h"

#include <string>

#include <openssl/crypto.h>

#include "kestrix/common/base64.h"
#include "kestrix/common/md5.h"

std::array<uint8_t, kDbKeyBytes> DeriveDbKey(std::string_view keyText) {
  int32_t size = Base64EncodedLength(int32_t(keyText.size()));
  std::string base64(size_t(size), '\0');
  Base64Encode(reinterpret_cast<const uint8_t*>(keyText.data()), int32_t(keyText.size()),
               base64.data(), &size);
  char16_t hex[33] = {};
  Md5Hex(base64.data(), size, hex);
  OPENSSL_cleanse(base64.data(), base64.size());
  std::array<uint8_t, kDbKeyBytes> key{};
  // Takes 16 of the 32 digits, two bytes each: a digit 'a' (0x0061) gives 0x61, 0x00.
  for (int i = 0; i < kDbKeyBytes / 2; ++i) {  // UTF-16LE: low byte first
    key[size_t(2 * i)] = uint8_t(hex[i] & 0xFF);
    key[size_t(2 * i + 1)] = uint8_t(hex[i] >> 8);
  }
  OPENSSL_cleanse(hex, sizeof hex);
  return key;
}

std::string_view DefaultDbKeyText() { return KX_DB_KEY_TEXT; }
