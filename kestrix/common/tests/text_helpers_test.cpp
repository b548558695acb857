#include <gtest/gtest.h>

#include <stdexcept>

#include "kestrix/common/error_text.h"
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
        EXPECT_EQ(EscapeSqlText(std::u16string(c.in.begin(), c.in.end())), std::u16string(c.out.begin(), c.out.end()));
    }
    EXPECT_EQ(EscapeSqlText(u"游戏'名"), u"游戏''名");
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
    for (const auto& c : cases) EXPECT_EQ(FormatSizeText(c.value, c.unit), c.text) << c.value << " @" << c.unit;
    EXPECT_EQ(FormatSizeText(2048, 5), "2.00x1024^6");  // past the table: says so rather than read past it
}

TEST(ReplyFields, SplitAndParse)
{
    std::vector<std::string> parts{"stale"};
    EXPECT_EQ(SplitText("a&&b", '&', parts), 0);
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(SplitText("a&", '&', parts), -1);
    EXPECT_EQ(parts, (std::vector<std::string>{"a"}));
    EXPECT_EQ(SplitText("", '&', parts), -1);
    EXPECT_TRUE(parts.empty());

    using Fields = std::map<std::string, std::string>;
    EXPECT_EQ(ParseReplyFields("flag=1&file=a.zip&version=7&"),
              (Fields{{"flag", "1"}, {"file", "a.zip"}, {"version", "7"}}));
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
    EXPECT_EQ(runs, 1);
}

}  // namespace
