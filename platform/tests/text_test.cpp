#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;

TEST(Text, ValidUtf8RoundTripsThroughUtf16)
{
    const std::string s = std::string("a\0b", 3) + "é中\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
    const std::u16string u = utf8ToUtf16(s);
    EXPECT_EQ(u, (std::u16string{u'a', u'\0', u'b', u'é', u'中', 0xD83D, 0xDE00, 0xDBFF, 0xDFFF}));
    EXPECT_EQ(utf16ToUtf8(u), s);
    EXPECT_EQ(utf8ToUtf16Strict(s), u);
    EXPECT_EQ(utf16ToUtf8Strict(u), s);
}

TEST(Text, InvalidUtf8GivesOneReplacementPerMaximalSubpart)
{
    const struct {
        const char* in;
        std::u16string out;
    } cases[] = {
        // The example of the Unicode standard: truncated sequences collapse, stray bytes do not.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},             // overlong '/'
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},   // overlong three-byte form
        {"\xED\xA0\x80x", u"\uFFFD\uFFFD\uFFFDx"}, // surrogate encoded in UTF-8
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xF5\xFF", u"\uFFFD\uFFFD"},
        {"ab\xE2\x82", u"ab\uFFFD"},               // truncated at the end
        {"\xE2\x82" "a", u"\uFFFDa"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8ToUtf16(c.in), c.out) << c.in;
        EXPECT_FALSE(utf8ToUtf16Strict(c.in).has_value()) << c.in;
    }
}

TEST(Text, UnpairedSurrogatesBecomeReplacement)
{
    const struct {
        std::u16string in;
        std::string out;
    } cases[] = {
        {{u'a', 0xD800}, "a\xEF\xBF\xBD"},
        {{0xDC00, u'b'}, "\xEF\xBF\xBD" "b"},
        {{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"}, // reversed pair
        {{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16ToUtf8(c.in), c.out);
        EXPECT_FALSE(utf16ToUtf8Strict(c.in).has_value());
    }
}

TEST(Text, GbkConversions)
{
    EXPECT_EQ(utf8ToGbk("中文abc"), "\xD6\xD0\xCE\xC4" "abc");
    EXPECT_EQ(gbkToUtf8("\xD6\xD0\xCE\xC4" "abc"), "中文abc");
    // A character GBK lacks and invalid UTF-8 input.
    EXPECT_EQ(utf8ToGbk("a\xF0\x9F\x98\x80" "b\xFF" "c"), "a?b?c");
    // A byte that starts no GBK character, and a lead byte cut off at the end.
    EXPECT_EQ(gbkToUtf8("a\xFF" "b\x81"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    // Long input crosses the converter's buffer.
    std::string big;
    for (int i = 0; i < 5000; ++i)
        big += "中";
    EXPECT_EQ(gbkToUtf8(utf8ToGbk(big)), big);
}

} // namespace
