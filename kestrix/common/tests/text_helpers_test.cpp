/*
 * Checks the small text helpers (SQL quoting, log text, size text, reply fields, error text) and
 * the scope guard, mostly through tables of input and expected output.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "kestrix/common/error_text.h"
#include "kestrix/common/log_text.h"
#include "kestrix/common/reply_fields.h"
#include "kestrix/common/scope_guard.h"
#include "kestrix/common/size_text.h"
#include "kestrix/common/sql_text.h"

namespace {

TEST(SqlText, EveryQuoteIsDoubled)
{
    struct Case {
        std::string_view in, out;
    } const cases[] = {
        {"", ""},
        {"no quotes", "no quotes"},
        {"it's", "it''s"},
        {"'", "''"},
        {"a''b", "a''''b"},  // a value that really holds two quotes keeps both when stored
        {"'''", "''''''"},
        {"D:\\Games\\O'Neil\\", "D:\\Games\\O''Neil\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeSqlTextA(c.in), c.out) << c.in;
        // Widening char by char is right only because the table is plain ASCII; wider characters
        // get their own check below.
        EXPECT_EQ(EscapeSqlText(std::u16string(c.in.begin(), c.in.end())), std::u16string(c.out.begin(), c.out.end()));
    }
    EXPECT_EQ(EscapeSqlText(u"游戏'名"), u"游戏''名");
}

TEST(LogSafeText, ControlCharactersCannotStartLinesAndLongTextsAreCut)
{
    struct Case {
        std::string in;
        size_t max;
        std::string out;
    } const cases[] = {
        {"flag=1&file=a.zip", 64, "flag=1&file=a.zip"},
        {"busy\r\n2026-12-17 info check pl version succeed flag=1.", 64,
         "busy\\r\\n2026-12-17 info check pl version succeed flag=1."},
        {std::string("a\tb\0c\x1b[31m\x7f", 11), 64, "a\\tb\\x00c\\x1B[31m\\x7F"},
        {"\xE6\xB8\xB8\xE6\x88\x8F", 64, "\xE6\xB8\xB8\xE6\x88\x8F"},  // UTF-8 stays readable
        {"abcdefgh", 4, "abcd...(8 bytes)"},
        {"ab\xE6\xB8\xB8", 4, "ab...(5 bytes)"},  // never half a character
        {"\n\n", 1, "\\n...(2 bytes)"},
    };
    // The limit counts input bytes before escaping: "\n\n" with limit 1 keeps one line feed,
    // printed as two characters. A cut inside a character moves back to its start, so limit 4 on
    // the 5-byte text leaves "ab".
    for (const auto& c : cases) {
        const std::string got = kestrix::LogSafeText(c.in, c.max);
        EXPECT_EQ(got, c.out) << c.in;
        EXPECT_EQ(got.find_first_of("\r\n"), std::string::npos);
    }
}

TEST(SizeText, UnitStepsAndLostBits)
{
    struct Case {
        uint64_t value;
        int unit;
        const char* text;
    } const cases[] = {
        {0, 0, "0.00Bytes"},         {1024, 0, "1024.00Bytes"},   {1025, 0, "1.00KB"},
        {1048576, 0, "1024.00KB"},   {1048577, 0, "1024.00KB"},   {2000000, 0, "1.91MB"},
        {2048, 2, "2.00GB"},         {500, 2, "500.00MB"},        {1536, 4, "1.50PB"},
        {1ull << 40, 2, "1024.00PB"},
    };
    // 1 << 40 in MB is shifted twice to 1,048,576 at unit 4, which is not above the loop's limit;
    // the division then gives 1024.00 at unit 5, PB.
    for (const auto& c : cases) EXPECT_EQ(FormatSizeText(c.value, c.unit), c.text) << c.value << " @" << c.unit;
    EXPECT_EQ(FormatSizeText(2048, 5), "2.00x1024^6");  // past the table: says so rather than read past it
}

TEST(ReplyFields, SplitAndParse)
{
    std::vector<std::string> parts{"stale"};
    // An empty part in the middle is kept, but an empty last part fails: "a&" returns -1 with the
    // parts found so far. Old contents are replaced in either case.
    EXPECT_EQ(SplitText("a&&b", '&', parts), 0);
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(SplitText("a&", '&', parts), -1);
    EXPECT_EQ(parts, (std::vector<std::string>{"a"}));
    EXPECT_EQ(SplitText("", '&', parts), -1);
    EXPECT_TRUE(parts.empty());

    using Fields = std::map<std::string, std::string>;
    EXPECT_EQ(ParseReplyFields("flag=1&file=a.zip&version=7&"),
              (Fields{{"flag", "1"}, {"file", "a.zip"}, {"version", "7"}}));
    // The first of two equal names wins; a pair with an empty name, an empty value, a second '='
    // or no '=' is dropped, and spaces are kept.
    EXPECT_EQ(ParseReplyFields("flag=1&flag=2&a=&b=2&=x&c=d=e&plain& x = y "),
              (Fields{{"flag", "1"}, {"b", "2"}, {" x ", " y "}}));
}

TEST(ErrorText, TrailingFullStopAndLineEndGo)
{
    EXPECT_EQ(GetErrorText(2), "The system cannot find the file specified");
    EXPECT_EQ(GetErrorText(0x7FFF0001), "");
}

TEST(ScopeGuard, RunsOnEveryExitUnlessDismissed)
{
    int runs = 0;
    try {
        ScopeGuard g([&] { ++runs; });
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    {
        ScopeGuard g([&] { ++runs; });
        g.Dismiss();
    }
    // The first guard ran while the exception unwound; the dismissed one did not.
    EXPECT_EQ(runs, 1);
}

}  // namespace
