/*
 * Checks the torrent string functions in both directions, and the folder id forms beneath them.
 * Tables fix the results for chosen texts and ids, one test measures the longest possible text,
 * and a random run sends ids through combine and crack and compares what comes back. The expected
 * ids are built by small helpers here and not by the code under test, so a shared mistake cannot
 * hide. Inputs and outputs sit in heap blocks so that AddressSanitizer can see an access past
 * their end.
 */
#include "swarmelapi/torrent/torrent_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/text.h"
#include "swarmelapi/torrent/folder_id.h"

namespace swarmelapi {
namespace {

// The digits of counting_content: bytes 0 to 15 in order, so a swapped or skipped byte shows up.
constexpr char16_t kContent[] = u"000102030405060708090a0b0c0d0e0f";

corvane_id bytes_id(std::initializer_list<int> bytes) {
  corvane_id id{};
  size_t i = 0;
  for (int b : bytes) id.bytes[i++] = static_cast<unsigned char>(b);
  return id;
}

// Copies no NUL of its own; the zeroed id supplies the padding. Exactly 16 bytes are allowed and
// leave none, which is what the tests of a full id need.
corvane_id utf8_id(const char* text) {
  corvane_id id{};
  std::memcpy(id.bytes, text, std::strlen(text));
  return id;
}

// Takes at most seven units, since the marker overwrites bytes 14 and 15. The bytes are placed one
// by one, low byte first, which makes the result the same on any host.
corvane_id utf16_id(std::u16string_view units) {
  corvane_id id{};
  for (size_t i = 0; i < units.size(); ++i) {
    id.bytes[2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
    id.bytes[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
  }
  id.bytes[14] = 0x43;
  id.bytes[15] = 0x57;
  return id;
}

corvane_id counting_content() {
  corvane_id id{};
  for (int i = 0; i < 16; ++i) id.bytes[i] = static_cast<unsigned char>(i);
  return id;
}

// The text in a heap block of exactly its size, so that a read past its NUL is a heap overflow
// under AddressSanitizer (a std::u16string may hide it in its inline buffer).
std::vector<char16_t> exact(std::u16string_view text) {
  std::vector<char16_t> v(text.begin(), text.end());
  v.push_back(u'\0');
  // push_back may leave spare capacity, and a read past the NUL would then stay inside the block.
  v.shrink_to_fit();
  return v;
}

// corvane_id has no comparison of its own, and as hex a mismatch is readable in the failure
// message.
std::string hex(const corvane_id& id) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : id.bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// For rows with a result other than 0 only the result is compared; their folder_id and time_stamp
// are not looked at.
struct CrackCase {
  const char* name;
  std::u16string text;
  int result;
  corvane_id folder_id;
  uint64_t time_stamp;
  // Combine of what Crack read gives this text back; empty: not checked.
  std::u16string combined;
};

TEST(TorrentString, CrackCasesAndCombineBack) {
  const std::u16string c = kContent;
  const corvane_id none{};
  // Some rows by example: U+0132 and U+0130 have the low bytes 32 and 30, the characters "2" and
  // "0", so the escape is 0x20. In "%4z" the z is used up although it is no digit, leaving 0x04.
  // After "8006--" the second hyphen is read as a sign when a digit follows, and the number then
  // runs into a letter, giving 123; before "f" no number is found, the stamp is 0 and that hyphen
  // is the separator.
  const std::vector<CrackCase> cases = {
      {"decimal game id", u"8006-1600000000-" + c, 0, utf8_id("8006"), 1600000000, u"8006-1600000000-" + c},
      {"escaped blank", u"a%20b-7-" + c, 0, bytes_id({0x61, 0x20, 0x62}), 7, u"a%20b-7-" + c},
      {"six CJK characters take the UTF-16 form", u"游戏名称测试-1-" + c, 0, utf16_id(u"游戏名称测试"), 1,
       u"游戏名称测试-1-" + c},
      {"ASCII capitals are lowered", u"AbZ-1-" + c, 0, utf8_id("abz"), 1, u"abz-1-" + c},
      {"an escaped capital stays", u"%41-1-" + c, 0, utf8_id("A"), 1, u"A-1-" + c},
      {"escape digits are read by their low bytes", u"%\u0132\u0130-1-" + c, 0, bytes_id({0x20}), 1, u"%20-1-" + c},
      {"escape with one hex digit", u"%4z-1-" + c, 0, bytes_id({0x04}), 1, u"%04-1-" + c},
      {"escapes of the reserved characters", u"%2d%25%2c%3b%7e%7f-1-" + c, 0, utf8_id("-%,;~\x7f"), 1,
       u"%2d%25%2c%3b%7e%7f-1-" + c},
      {"16-character ASCII name keeps 15 bytes", u"abcdefghijklmnop-1-" + c, 0, utf8_id("abcdefghijklmno"), 1,
       u"abcdefghijklmno-1-" + c},
      {"UTF-8 form cut at a character boundary (15 bytes)", u"ééééééé" u"aé-1-" + c, 0,
       utf8_id("ééééééé" "a"), 1, u"ééééééé" u"a-1-" + c},
      {"UTF-8 form cut at a character boundary (14 bytes)", u"éééééééé-1-" + c, 0, utf8_id("ééééééé"), 1,
       u"ééééééé-1-" + c},
      {"17 characters", u"abcdefghijklmnopq-1-" + c, 123, none, 0, u""},
      {"underscore for the first hyphen", u"8006_1600000000_" + c, 123, none, 0, u""},
      {"no name at all", u"-1-" + c, 0, none, 1, u"-1-" + c},
      {"empty time stamp before a letter reads 0", u"8006--f00102030405060708090a0b0c0d0e0f", 0, utf8_id("8006"),
       0, u"8006-0-f00102030405060708090a0b0c0d0e0f"},
      {"empty time stamp before a digit: the sign takes the digits", u"8006--" + c, 123, utf8_id("8006"), 0, u""},
      {"plus sign", u"8006-+5-" + c, 0, utf8_id("8006"), 5, u"8006-5-" + c},
      {"minus one wraps", u"8006--1-" + c, 0, utf8_id("8006"), UINT64_MAX, u"8006-18446744073709551615-" + c},
      {"leading blanks", u"8006- \t7-" + c, 0, utf8_id("8006"), 7, u"8006-7-" + c},
      {"a blank and a sign are no number", u"8006- -f00102030405060708090a0b0c0d0e0f", 123, utf8_id("8006"), 0, u""},
      {"saturation", u"8006-99999999999999999999999-" + c, 0, utf8_id("8006"), UINT64_MAX, u""},
      {"time stamp runs into text", u"8006-12x-" + c, 123, utf8_id("8006"), 0, u""},
      {"upper-case content", u"8006-1-000102030405060708090A0B0C0D0E0F", 0, utf8_id("8006"), 1, u"8006-1-" + c},
      {"trailing text after 32 digits", u"8006-1-" + c + u"ffff-x", 0, utf8_id("8006"), 1, u"8006-1-" + c},
      {"4 content digits", u"8006-1-0001", 123, utf8_id("8006"), 1, u""},
      {"31 content digits", u"8006-1-" + c.substr(0, 31) + u"-", 123, utf8_id("8006"), 1, u""},
      {"no second hyphen", u"8006-1", 123, utf8_id("8006"), 1, u""},
      {"% before the end", u"80%", 123, none, 0, u""},
      {"% with one digit before the end", u"8%4", 123, none, 0, u""},
      {"empty text", u"", 123, none, 0, u""},
  };
  for (const CrackCase& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<char16_t> text = exact(k.text);
    corvane_id folder{}, content{};
    uint64_t time = 0;
    ASSERT_EQ(crack_torrent_string(text.data(), folder, time, content), k.result);
    // After a failure the outputs may be partly written, so there is nothing to compare.
    if (k.result != 0) continue;
    EXPECT_EQ(hex(folder), hex(k.folder_id));
    EXPECT_EQ(time, k.time_stamp);
    if (k.combined.empty()) continue;
    // The filler makes a missing NUL visible, which a zeroed buffer would hide.
    std::vector<char16_t> out(kTorrentStringUnits, u'#');
    const int length = combine_torrent_string(folder, time, content, out.data());
    EXPECT_EQ(std::u16string(out.data(), length), k.combined);
    EXPECT_EQ(out[length], u'\0');
    // Only rows whose text comes back unchanged are known to carry the counting digits. The row
    // with content "f001..." has other bytes, and its text changes because the empty stamp becomes
    // 0.
    if (k.text == k.combined) {
      EXPECT_EQ(hex(content), hex(counting_content()));
    }
  }
}

// Starts from ids and not from texts, and so reaches ids that folder_id_from_name would not write,
// such as 16 bytes without a NUL or invalid UTF-8.
TEST(TorrentString, CombineOfEachFolderIdForm) {
  struct Case {
    const char* name;
    corvane_id folder_id;
    uint64_t time_stamp;
    std::u16string text;
  };
  const std::u16string c = kContent;
  // The row with the zero unit passes the length 5 explicitly, because a plain literal would end
  // at the zero and never put "cd" into the id.
  const std::vector<Case> cases = {
      {"16 bytes without a NUL are 16 characters", utf8_id("abcdefghijklmnop"), 0, u"abcdefghijklmnop-0-" + c},
      {"invalid UTF-8 becomes U+FFFD", bytes_id({0x61, 0xFF, 0x62}), 3, u"a\uFFFDb-3-" + c},
      {"UTF-16 form stops at a zero unit", utf16_id(std::u16string_view(u"ab\0cd", 5)), 3, u"ab-3-" + c},
      {"UTF-16 form keeps control characters escaped", utf16_id(u"\u0001\u4e00"), 3, u"%01\u4e00-3-" + c},
      {"all zero", corvane_id{}, 0, u"-0-" + c},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<char16_t> out(kTorrentStringUnits, u'#');
    const int length = combine_torrent_string(k.folder_id, k.time_stamp, counting_content(), out.data());
    EXPECT_EQ(std::u16string(out.data(), length), k.text);
  }
}

// The longest text fills the 103-unit buffer exactly (run under ASan to see an overflow).
TEST(TorrentString, LongestTextFitsTheBuffer) {
  // A hyphen is written as the escape "%2d", so 16 of them take 48 characters. With two
  // separators, the 20 digits of UINT64_MAX and 32 content digits that makes 102, and the NUL is
  // the 103rd unit.
  const corvane_id folder = utf8_id("----------------");
  std::vector<char16_t> out(kTorrentStringUnits);
  out.shrink_to_fit();
  EXPECT_EQ(combine_torrent_string(folder, UINT64_MAX, counting_content(), out.data()), 102);
  EXPECT_EQ(out[102], u'\0');
}

// Crack(Combine(id)) == id for FolderIds made from random names without ASCII capitals, in
// both forms; the names mix one-, two-, three- and four-byte characters, escapes and controls.
TEST(TorrentString, RoundTripOfRandomNames) {
  // The fixed seed repeats the same generator sequence on each run, so a failure can be
  // reproduced.
  std::mt19937 rng(30);
  // The gap from 0x41 to 0x5A leaves out the ASCII capitals, which crack would lower, and the gap
  // before 0xE000 leaves out the surrogates, which are no characters by themselves.
  const std::vector<std::pair<char32_t, char32_t>> ranges = {
      {0x01, 0x40}, {0x5B, 0x7F}, {0xA0, 0x7FF}, {0x4E00, 0x9FFF}, {0xE000, 0xFFFD}, {0x10000, 0x1F9FF}};
  int utf16_forms = 0, utf8_forms = 0;
  for (int i = 0; i < 10000; ++i) {
    std::u16string name;
    const size_t length = 1 + rng() % 16;
    // Some names keep to one range so that both forms come up often.
    const size_t only = rng() % (ranges.size() + 1);
    // Length counts UTF-16 units, and a pair adds two at once, so a name can end up one unit
    // longer than asked, 17 at most.
    while (name.size() < length) {
      // Values 0 to 5 of "only" hold the whole name to that range; 6 draws a new range for each
      // character.
      const auto& [lo, hi] = ranges[only < ranges.size() ? only : rng() % ranges.size()];
      char32_t cp = lo + rng() % (hi - lo + 1);
      if (cp < 0x10000) {
        name.push_back(static_cast<char16_t>(cp));
      } else {
        // Splits the code point into a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
        // bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
        cp -= 0x10000;
        name.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        name.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
      }
    }
    // The comparison below is between ids and not names, because a long name is shortened when its
    // id is made.
    const corvane_id folder = folder_id_from_name(name);
    (folder_id_is_utf16(folder) ? utf16_forms : utf8_forms)++;
    corvane_id content{};
    for (auto& b : content.bytes) b = static_cast<unsigned char>(rng());
    const uint64_t time = (uint64_t{rng()} << 32) | rng();

    std::vector<char16_t> text(kTorrentStringUnits);
    combine_torrent_string(folder, time, content, text.data());
    corvane_id folder_back{}, content_back{};
    uint64_t time_back = 0;
    ASSERT_EQ(crack_torrent_string(text.data(), folder_back, time_back, content_back), 0)
        << platform::utf16ToUtf8(text.data());
    ASSERT_EQ(hex(folder_back), hex(folder)) << platform::utf16ToUtf8(name);
    ASSERT_EQ(time_back, time);
    ASSERT_EQ(hex(content_back), hex(content));
  }
  // Guards the test itself: if the names stopped producing one of the forms, the round trip would
  // pass without having covered it.
  EXPECT_GT(utf16_forms, 1000);
  EXPECT_GT(utf8_forms, 1000);
}

TEST(FolderId, FormChosenByTheFirstSevenCharacters) {
  // Five three-byte characters (15 bytes) already take the UTF-16 form; three and four ASCII
  // (13 bytes) do not, however long the name goes on: then 15 bytes of it are kept.
  EXPECT_TRUE(folder_id_is_utf16(folder_id_from_name(u"一二三四五")));
  // The first seven characters take 9 + 4 = 13 bytes, under the limit of 15. The kept part is then
  // 9 bytes and the six letters "abcdef".
  const corvane_id mixed = folder_id_from_name(u"一二三abcdefghijk");
  EXPECT_FALSE(folder_id_is_utf16(mixed));
  EXPECT_EQ(folder_id_name(mixed), u"一二三abcdef");
  // Seven units of a UTF-16 form stop at the first zero character.
  EXPECT_EQ(folder_id_name(folder_id_from_name(std::u16string(u"一二三四五\0六", 7))), u"一二三四五");
}

}  // namespace
}  // namespace swarmelapi
