#include <gtest/gtest.h>

#include "kestrix/ui/kit/type_ahead_text.h"

namespace {

TEST(TypeAheadText, IdOrName) {
  EXPECT_TRUE(IsTypedIdText(u"0"));
  EXPECT_TRUE(IsTypedIdText(u" 7\t"));
  EXPECT_TRUE(IsTypedIdText(u"10234"));
  EXPECT_FALSE(IsTypedIdText(u""));
  EXPECT_FALSE(IsTypedIdText(u"012"));       // several digits may not start with 0
  EXPECT_FALSE(IsTypedIdText(u"1 2"));
  EXPECT_FALSE(IsTypedIdText(u"12a"));
  EXPECT_FALSE(IsTypedIdText(u"１２"));      // full-width digits are no id
  EXPECT_FALSE(IsTypedIdText(u"\u30001"));  // nor is ideographic space white space here
}

}  // namespace
