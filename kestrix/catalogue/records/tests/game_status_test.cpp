/*
 * Checks the conversions between status numbers and their Chinese words in both directions,
 * including words that several numbers share.
 */
#include <gtest/gtest.h>

#include "kestrix/catalogue/records/game_status.h"

namespace {

TEST(GameStatusWords, RoundTripAndOutOfRange) {
  for (uint32_t s = 0; s < 8; ++s) EXPECT_EQ(GameStatusFromText(GameStatusToText(s)), s);
  EXPECT_EQ(GameStatusToText(5), u"等待下载");
  EXPECT_EQ(GameStatusToText(8), u"");
  // Statuses run from 0 to 7; 8 stands for an unrecognised word and has no text itself.
  EXPECT_EQ(GameStatusFromText(u"未知"), 8u);
}

// States that share a word cannot round-trip: 6 is written like 4, so it reads back as 4.
TEST(TaskStateWords, SharedWordsAndOutsideStates) {
  const uint32_t error = static_cast<uint32_t>(TaskState::Error), done = static_cast<uint32_t>(TaskState::Done);
  struct Case {
    uint32_t state;
    std::u16string word;
    uint32_t readBack;
  } const cases[] = {
      {0, u"等待下载", 0},  {4, u"更新文件", 4},      {6, u"更新文件", 4},     {2, u"正在对比", 2},
      {9, u"正在对比", 2},  {10, u"提交合并", 10},    {error, u"下载错误", error}, {done, u"下载完成", done},
      {13, u"正在删除", 13}, {11, u"未知", 14},        {0xFFFFFFFF, u"未知", 14},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TaskStateToText(c.state), c.word) << c.state;
    EXPECT_EQ(TaskStateFromText(c.word), c.readBack) << c.state;
  }
  EXPECT_EQ(TaskStateText()[11], TaskStateToText(error));
  EXPECT_EQ(TaskStateText()[12], TaskStateToText(done));
  // As an unsigned state this is 0xFE000000.
  EXPECT_EQ(static_cast<int32_t>(error), -33554432);
}

}  // namespace
