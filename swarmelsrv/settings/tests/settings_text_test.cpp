#include "swarmelsrv/settings/settings_text.h"

#include <gtest/gtest.h>

#include <string>

namespace swarmelsrv {
namespace {

struct DecodeCase {
  const char* what;
  std::string raw;
  std::string utf8;
};

TEST(SettingsText, DecodesByMarkOrContent) {
  const DecodeCase cases[] = {
      {"plain ASCII unchanged", "abc", "abc"},
      {"UTF-8 mark dropped", "\xEF\xBB\xBF" "a=1", "a=1"},
      {"UTF-16LE mark", std::string("\xFF\xFE" "a\0=\0" "1\0", 8), "a=1"},
      {"UTF-16LE mark, odd last byte dropped", std::string("\xFF\xFE" "a\0b", 5), "a"},
      {"zero byte: UTF-16LE without mark", std::string("a\0b\0", 4), "ab"},
      {"surrogate pair encoded unit by unit", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xED\xA0\xBD\xED\xB8\x80"},
      {"narrow two-byte lead kept as UTF-8", "\xC3\xA9", "\xC3\xA9"},
      {"C4 80 goes through GBK", "\xC4\x80", "\xE8\x86\xA7"},
      {"E0 lead goes through GBK", "\xE0\xA1", "\xE5\x94\xB7"},
      {"bad continuation byte goes through GBK", "\xE4\x41\x42", "\xE9\x8A\xA9" "B"},
      {"sequence cut by the end kept", "ab\xE4\xB8", "ab\xE4\xB8"},
      {"five-byte lead accepted", "\xF9\x80\x80\x80\x80z", "\xF9\x80\x80\x80\x80z"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_settings_text(c.raw), c.utf8) << c.what;
}

TEST(SettingsText, Utf16ToUtf8StopsAtRoomAndTerminator) {
  const char16_t text[] = {u'a', 0x00E9, 0x4E2D, 0, u'z'};
  char out[16];
  size_t pos = 0;
  // Room for 'a' and the two bytes of U+00E9 only: U+4E2D is not written and ends the run.
  EXPECT_EQ(utf16_to_utf8(text, 3, out, 4, &pos), 3u);
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(std::string(out, 3), "a\xC3\xA9");
  // Until the terminator: it is written too, and 'z' after it is not.
  EXPECT_EQ(utf16_to_utf8(text, kUntilTerminator, out, sizeof out, &pos), 7u);
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(std::string(out, 7), std::string("a\xC3\xA9\xE4\xB8\xAD\0", 7));
  // Any count whose low 31 bits are all ones means the same.
  EXPECT_EQ(utf16_to_utf8(text, 0xFFFFFFFF, out, sizeof out), 7u);
}

}  // namespace
}  // namespace swarmelsrv
