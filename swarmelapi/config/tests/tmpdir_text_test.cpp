/*
 * Checks the character count, the length rule and the UTF-16 decoding of the temp directory text.
 * Malformed and truncated input is included, because the count and the decoded length can differ
 * there.
 */
#include "swarmelapi/config/tmpdir_text.h"

#include <gtest/gtest.h>

#include <string>

namespace swarmelapi {
namespace {

struct DecodeCase {
  const char* name;
  std::string utf8;
  size_t chars;  // lead_byte_count
  std::u16string utf16;
};

TEST(TmpdirText, CountAndDecodeTable) {
  // The strings with a NUL carry an explicit length, as a plain literal would end at the NUL. In
  // the cut sequence E4 still counts as a character, giving 2, but decodes to nothing. F8 takes
  // its four following bytes with it, so one U+FFFD stands before the x.
  const DecodeCase cases[] = {
      {"ascii", "/srv/t", 6, u"/srv/t"},
      {"two bytes", "\xC3\xA9", 1, u"\u00E9"},
      {"three bytes", "\xE4\xB8\xAD", 1, u"\u4E2D"},
      {"four bytes become a surrogate pair", "/\xF0\x9F\x98\x80", 2, u"/\U0001F600"},
      {"a byte below C2 is one character", "\x80\xC1", 2, u"\u0080\u00C1"},
      {"beyond U+10FFFF", "\xF8\x88\x80\x80\x80x", 2, u"\uFFFDx"},
      {"sequence cut by the end", "a\xE4\xB8", 2, u"a"},
      {"NUL ends the text", std::string("ab\0cd", 5), 2, u"ab"},
      {"NUL inside a sequence", std::string("a\xE4\0\xAD", 4), 2, u"a"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lead_byte_count(c.utf8), c.chars);
    EXPECT_EQ(decode_tmpdir(c.utf8), c.utf16);
  }
}

TEST(TmpdirText, LengthRuleAndUnitLimit) {
  EXPECT_FALSE(tmpdir_accepted("/a/"));
  EXPECT_TRUE(tmpdir_accepted("/a/b"));
  EXPECT_TRUE(tmpdir_accepted(std::string(230, 'a')));
  EXPECT_FALSE(tmpdir_accepted(std::string(231, 'a')));
  std::string cjk;
  for (int i = 0; i < 230; ++i) cjk += "\xE4\xB8\xAD";  // 690 bytes, 230 characters
  EXPECT_TRUE(tmpdir_accepted(cjk));
  EXPECT_EQ(decode_tmpdir(cjk).size(), 230u);

  EXPECT_EQ(decode_tmpdir(std::string(300, 'a')).size(), kTmpdirMaxUnits);
  // Two letters and 114 pairs make 2 + 228 = 230 units; one more pair would need 232.
  std::string pairs = "ab";
  for (int i = 0; i < 120; ++i) pairs += "\xF0\x9F\x98\x80";
  std::u16string units = decode_tmpdir(pairs);
  EXPECT_EQ(units.size(), 230u) << "a pair that does not fit whole is left out";
  // The last unit is a low surrogate, so the text does not end in half a pair.
  EXPECT_TRUE(units.back() >= 0xDC00 && units.back() <= 0xDFFF);
}

}  // namespace
}  // namespace swarmelapi
