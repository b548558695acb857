#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kestrix/ui/search/pinyin_initials.h"
#include "kestrix/ui/search/search_match.h"

namespace {

std::string Gb(unsigned code) {
  // Zone-position code -> the two GB2312 bytes.
  return {static_cast<char>(code / 100 + 160), static_cast<char>(code % 100 + 160)};
}

TEST(SearchMatch, Table) {
  struct Case {
    const char16_t* field;
    const char16_t* search;
    bool match;
  } cases[] = {
      {u"绝地求生", u"jdqs", true},
      {u"绝地求生", u"JDQS", true},
      {u"绝地求生", u"dq", true},
      {u"绝地求生", u"求生", true},
      {u"PUBG", u"pubg", true},
      {u"pubg", u"PUBG", true},
      {u"8006", u"8006", true},
      {u"8006", u"80061", false},         // longer than the field
      {u"绝地", u"jdq", false},            // longer than the field, even though "jd" are its initials
      {u"刺客信条·大革命", u"ckxt", true},  // the middle dot ends the conversion...
      {u"刺客信条·大革命", u"dgm", false},  // ...so the initials stop before it
      {u"刺客信条·大革命", u"大革命", true},
      {u"英雄联盟", u"yxlm", true},
      {u"PUBG绝地", u"pubgjd", true},
      {u"", u"a", false},
      {u"abc", u"", false},
      {u"ÄBC", u"äbc", false},  // only A-Z fold
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchSearchText(std::u16string_view(c.field), std::u16string_view(c.search)), c.match)
        << "case " << (&c - cases);
    // The same answer from initials computed once beforehand.
    EXPECT_EQ(MatchSearchTextWithInitials(c.field, SearchInitialsOf(c.field), c.search), c.match)
        << "case " << (&c - cases);
  }
  EXPECT_EQ(SearchInitialsOf(u"绝地求生"), u"jdqs");
  EXPECT_EQ(SearchInitialsOf(u"PUBG 8006"), u"");  // ASCII: the substring test covers it
}

TEST(SearchMatch, InitialsLongerThanTheWideBufferAreIgnored) {
  // 300 ASCII letters pass the substring test only; as initials they would be too long.
  std::u16string field(300, u'a');
  field += u"绝";
  EXPECT_TRUE(MatchSearchText(field, u"aaa"));
  EXPECT_FALSE(MatchSearchText(field, u"aj"));
}

TEST(PinyinInitials, Level1Boundaries) {
  struct Case {
    unsigned code;
    const char* initials;
  } cases[] = {
      {1601, "a"}, {1636, "a"}, {1637, "b"}, {5248, "y"}, {5249, "z"}, {5589, "z"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetPinyinInitials(Gb(c.code).c_str()), c.initials) << c.code;
}

TEST(PinyinInitials, BytesOutsideTheTablesAreCopied) {
  // 5590 lies past the last level-1 character; 0xA3BA is the full-width colon.
  EXPECT_EQ(GetPinyinInitials(Gb(5590).c_str()), Gb(5590));
  EXPECT_EQ(GetPinyinInitials("\xA3\xBA"), "\xA3\xBA");
  // A lead byte followed by an ASCII byte, and one at the end, are copied one by one.
  EXPECT_EQ(GetPinyinInitials("\xB0" "A\xB0"), "\xB0" "a\xB0");
  EXPECT_EQ(GetPinyinInitials("PUBG"), "pubg");
}

TEST(PinyinInitials, Level2Table) {
  const std::string_view table = Level2InitialTable();
  ASSERT_EQ(table.size(), 3008u);
  EXPECT_EQ(table.substr(0, 16), "cjwgnspgcgne[y[b");
  for (char c : table) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '[') << int(c);
  EXPECT_EQ(GetPinyinInitials("\xD8\xA1"), "c");
  EXPECT_EQ(GetPinyinInitials("\xD8\xAD"), "[");
  EXPECT_EQ(GetPinyinInitials("\xF7\xFE"), std::string(1, table.back()));
}

TEST(ToGb2312, ConvertsGb2312AndStopsOutsideIt) {
  char out[kGb2312BufferSize];
  const std::string name = "绝地求生";
  EXPECT_EQ(ToGb2312(name.data(), name.size(), out), 0);
  EXPECT_STREQ(out, "\xBE\xF8\xB5\xD8\xC7\xF3\xC9\xFA");

  // U+00B7 is outside GB2312 (GBK would hold it): the part before it stays.
  const std::string dotted = "刺客·大";
  EXPECT_EQ(ToGb2312(dotted.data(), dotted.size(), out), -1);
  EXPECT_EQ(std::strlen(out), 4u);

  // 200 characters need 400 bytes; 127 whole characters fit in the 255 usable bytes.
  std::string longName;
  for (int i = 0; i < 200; ++i) longName += "绝";
  EXPECT_EQ(ToGb2312(longName.data(), longName.size(), out), -1);
  EXPECT_EQ(std::strlen(out), 254u);
  EXPECT_EQ(out[255], '\0');

  const std::string invalid = "ab\xFF";
  EXPECT_EQ(ToGb2312(invalid.data(), invalid.size(), out), -1);
  EXPECT_STREQ(out, "ab");
}

}  // namespace
