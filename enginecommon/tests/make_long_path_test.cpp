/*
 * Runs make_long_path over a table of paths around its length limit and compares both the code and
 * the output.
 */
#include "enginecommon/make_long_path.h"

#include <gtest/gtest.h>

#include "platform/win_error.h"

namespace {

TEST(MakeLongPath, AddsOneSeparatorAndRefusesOverlongPaths) {
  // The limit applies before the separator is added: 503 units pass and come out as 504.
  struct Case {
    std::u16string in;
    uint32_t result;
    std::u16string out;
  } cases[] = {
      {u"", 0, u""},
      {u"/srv/g", 0, u"/srv/g/"},
      {u"/srv/g/", 0, u"/srv/g/"},
      {u"/srv/游戏", 0, u"/srv/游戏/"},
      {std::u16string(503, u'a'), 0, std::u16string(503, u'a') + u"/"},
      {std::u16string(502, u'a') + u"/", 0, std::u16string(502, u'a') + u"/"},
      {std::u16string(504, u'a'), platform::kErrorFilenameExceedRange, u""},
  };
  for (const auto& c : cases) {
    // Stale content shows that even the empty and refused cases clear out.
    std::u16string out = u"stale";
    EXPECT_EQ(make_long_path(c.in, out), c.result) << c.in.size();
    EXPECT_EQ(out, c.out) << c.in.size();
  }
}

}  // namespace
