/*
 * Checks Base64 encoding, MD5 digests and the conversions between UTF-8 and UTF-16 against known
 * results, including buffer limits and invalid input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kestrix/common/base64.h"
#include "kestrix/common/md5.h"
#include "kestrix/common/wide_text.h"

namespace {

std::string encode(const std::string& in) {
  // size goes in as the buffer's capacity and comes back as the number of characters written,
  // which the resize then keeps.
  int32_t size = Base64EncodedLength(int32_t(in.size()));
  std::string out(size_t(size), '\0');
  EXPECT_TRUE(Base64Encode(reinterpret_cast<const uint8_t*>(in.data()), int32_t(in.size()),
                           out.data(), &size));
  out.resize(size_t(size));
  return out;
}

// The length is an upper bound: 4 characters per started group of 3 bytes, 2 for each full 76
// characters, and 2 more. For 58 bytes that is 80 + 2 + 2 = 84, of which 82 are written. 56 bytes
// fill 76 characters with no line break after them, 57 bytes get one.
TEST(Base64, LengthBoundsTheOutputAndLinesBreakAfter76) {
  struct Case {
    int n;
    int32_t length;      // Base64EncodedLength
    size_t written;      // characters written
    size_t crlfAt;       // position of the first CRLF, npos for none
  } cases[] = {
      {0, 2, 0, std::string::npos},   {1, 6, 4, std::string::npos},  {3, 6, 4, std::string::npos},
      {17, 26, 24, std::string::npos}, {56, 80, 76, std::string::npos}, {57, 80, 78, 76},
      {58, 84, 82, 76},               {114, 158, 156, 76},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    std::string in(size_t(c.n), '\0');
    for (int i = 0; i < c.n; ++i) in[size_t(i)] = char(i * 7 + 1);
    EXPECT_EQ(Base64EncodedLength(c.n), c.length);
    std::string out = encode(in);
    EXPECT_EQ(out.size(), c.written);
    EXPECT_EQ(out.find("\r\n"), c.crlfAt);
    EXPECT_LE(int32_t(out.size()), c.length);
  }
  // 114 bytes = two full lines: each ends in CRLF, the second one too.
  std::string two = encode(std::string(114, 'x'));
  // 76 + 2 + 76 = 154 characters come before the last CRLF.
  EXPECT_EQ(two.substr(154), "\r\n");
}

TEST(Base64, EncodesTheStandardAlphabetWithPadding) {
  EXPECT_EQ(encode("f"), "Zg==");
  EXPECT_EQ(encode("fo"), "Zm8=");
  EXPECT_EQ(encode("foobar"), "Zm9vYmFy");
  // These bytes give the 6-bit values 62, 63 and 60, which covers '+' and '/'.
  EXPECT_EQ(encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(encode("ABCDEFGHIJKLMNOPQ"), "QUJDREVGR0hJSktMTU5PUFE=");
}

TEST(Base64, RefusesShortBuffersNullPointersAndOversizedInput) {
  const uint8_t in[17] = {1, 2, 3};
  char out[32];
  std::memset(out, '#', sizeof out);
  // 25 would hold the 24 characters needed, but the check is against the bound of 26, and a
  // refused call writes nothing.
  int32_t size = Base64EncodedLength(17) - 1;
  EXPECT_FALSE(Base64Encode(in, 17, out, &size));
  EXPECT_EQ(out[0], '#');
  size = 32;
  EXPECT_FALSE(Base64Encode(nullptr, 17, out, &size));
  EXPECT_FALSE(Base64Encode(in, 17, out, nullptr));
  // 715827884 characters, 2 * 9418787 for the line breaks and 2 more.
  EXPECT_EQ(Base64EncodedLength(0x1FFFFFFF), 734665460);
  EXPECT_THROW(Base64EncodedLength(0x20000000), std::length_error);
}

TEST(Md5Hex, WritesLowerCaseDigitsAndATerminator) {
  char16_t out[40];
  std::fill(std::begin(out), std::end(out), u'#');
  EXPECT_EQ(std::u16string(Md5Hex("", 0, out)), u"d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(out[32], u'\0');
  // 32 digits and the terminator fill 33 units; the next one must stay untouched.
  EXPECT_EQ(out[33], u'#');
  EXPECT_EQ(std::u16string(Md5Hex("abc", 3, out)), u"900150983cd24fb0d6963f7d28e17f72");

  Md5 streamed;  // the same digest in pieces, twice from one object
  for (int round = 0; round < 2; ++round) {
    streamed.update("a", 1);
    streamed.update("bc", 2);
    // final() must also reset the object, or the second round would differ.
    auto d = streamed.final();
    EXPECT_EQ(d[0], 0x90);
    EXPECT_EQ(d[15], 0x72);
  }
}

TEST(WideText, StopsAtNulRepairsInvalidInputAndAnsiKeepsEverything) {
  EXPECT_EQ(Utf8ToWide(""), u"");
  EXPECT_EQ(Utf8ToWide(std::string("\0abc", 4)), u"");
  EXPECT_EQ(Utf8ToWide(std::string("ab\0cd", 5)), u"ab");
  EXPECT_EQ(Utf8ToWide("\xe6\xb8\xb8\xe6\x88\x8f"), u"游戏");
  EXPECT_EQ(Utf8ToWide("a\xff"), u"a\uFFFD");
  EXPECT_EQ(WideToUtf8(std::u16string(u"ab\0cd", 5)), "ab");
  EXPECT_EQ(WideToUtf8(u"游戏"), "\xe6\xb8\xb8\xe6\x88\x8f");

  std::u16string lone = u"a";
  lone += char16_t(0xD800);
  lone += u'\0';
  lone += u'b';
  // The lone surrogate becomes the 3 bytes of U+FFFD and the NUL stays: 1 + 3 + 1 + 1 = 6 bytes.
  EXPECT_EQ(WideToAnsi(lone), std::string("a\xef\xbf\xbd\0b", 6));
  EXPECT_EQ(WideToAnsi(u""), "");
}

}  // namespace
