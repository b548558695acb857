/*
 * Checks the INI reader on text loaded from memory, and the tokenizer that splits address lists.
 */
#include <gtest/gtest.h>

#include "kestrix/common/ini_file.h"
#include "kestrix/common/string_tokenizer.h"

namespace {

TEST(IniFile, GamedbValuesAndIntegerRules)
{
    IniFile ini;
    // The text opens with a UTF-8 byte order mark, which must not hide the first section header.
    ASSERT_TRUE(ini.LoadData("\xEF\xBB\xBF[GameDB]\r\n"
                             "Hex=0x1F\r\n"
                             "dec=11550\r\n"
                             "letters=12ab\r\n"
                             "bare=0x\r\n"
                             "empty=\r\n"
                             "broadcastips=;;192.168.1.255;;10.0.0.255;\r\n"
                             "name=游戏\r\n"));
    struct Case {
        const char* key;
        long want;
    } const cases[] = {
        {"hex", 31}, {"DEC", 11550}, {"letters", -1}, {"bare", -1}, {"empty", -1}, {"missing", -1},
    };
    // Section and key names match in any case. Hex gives 1 * 16 + 15 = 31, while "12ab" and a bare
    // "0x" give the default: a number must fill the whole value.
    for (const auto& c : cases) EXPECT_EQ(ini.GetLongValue("gamedb", c.key, -1), c.want) << c.key;
    EXPECT_EQ(ini.GetValue("gamedb", "name").value_or("?"), "游戏");
    EXPECT_FALSE(ini.GetValue("gamedb", "missing").has_value());
    EXPECT_FALSE(ini.GetValue("other", "name").has_value());
    ini.Reset();
    EXPECT_FALSE(ini.GetValue("gamedb", "name").has_value());
}

// Collects the tokens in text order, using the delimiters stored by the constructor.
std::vector<std::u16string> tokens(const std::u16string& text, const std::u16string& delimiters)
{
    StringTokenizer t(text, delimiters);
    std::vector<std::u16string> out;
    while (t.Next()) out.push_back(t.Token());
    EXPECT_FALSE(t.Next());  // stays at the end
    return out;
}

TEST(StringTokenizer, SkipsDelimiterRuns)
{
    using V = std::vector<std::u16string>;
    EXPECT_EQ(tokens(u";;192.168.1.255;;10.0.0.255;", u";"), (V{u"192.168.1.255", u"10.0.0.255"}));
    EXPECT_EQ(tokens(u"", u";"), V{});
    // Nothing but delimiters gives no token at all, not empty ones.
    EXPECT_EQ(tokens(u";;;", u";"), V{});
    EXPECT_EQ(tokens(u"a b,c", u" ,"), (V{u"a", u"b", u"c"}));
    EXPECT_EQ(tokens(u"甲、乙、、丙", u"、"), (V{u"甲", u"乙", u"丙"}));  // a delimiter above U+00FF
    EXPECT_EQ(ToWideString(nullptr), u"");
    EXPECT_EQ(ToWideString(u"x"), u"x");
}

}  // namespace
