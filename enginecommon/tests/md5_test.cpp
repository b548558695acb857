/*
 * Checks the MD5 functions against the RFC 1321 test strings, then feeds data in pieces and
 * expects the one-shot digest. The first test ties the one-shot form to published values, which
 * lets the second use it as reference.
 */
#include "enginecommon/md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Md5, Rfc1321Suite) {
  const std::pair<std::string, std::string> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, hex] : suite) {
    uint8_t out[16];
    md5_digest(text.data(), text.size(), out);
    EXPECT_EQ(md5_hex(out), hex) << '"' << text << '"';
  }
}

// Streaming across block and padding boundaries (55/56/64 bytes) equals the one-shot digest.
TEST(Md5, StreamingEqualsOneShot) {
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  // Padding adds one byte and an 8-byte length, so 55 bytes just fill a 64-byte block, while 56
  // need a second one.
  for (size_t len : {55u, 56u, 63u, 64u, 65u, 1000u}) {
    for (size_t step : {1u, 13u, 64u}) {
      md5_context ctx;
      md5_init(&ctx);
      // std::min trims the last piece: 65 bytes in steps of 64 go in as 64 and 1.
      for (size_t pos = 0; pos < len; pos += step) md5_update(&ctx, data.data() + pos, std::min(step, len - pos));
      uint8_t out[16];
      md5_final(&ctx, out);
      EXPECT_EQ(md5_hex(out), md5_hex(md5_digest(data.data(), len).data())) << len << "/" << step;
    }
  }
}

}  // namespace
