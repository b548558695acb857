/*
 * Translates between state numbers and display words through two constant tables. Game states
 * index their table directly; task states do so only up to 10, and the rest are mapped to the last
 * three entries by value.
 */
#include "kestrix/catalogue/records/game_status.h"

const std::array<std::u16string, 8>& GameStatusText() {
  static const std::array<std::u16string, 8> words = {
      u"未下载", u"已下载", u"正在下载", u"待更新", u"已删除", u"等待下载", u"暂停下载", u"正在删除",
  };
  return words;
}

std::u16string GameStatusToText(uint32_t status) {
  // The bound check comes first, so a status of 8 gives an empty text instead of reading past the
  // table.
  return status < GameStatusText().size() ? GameStatusText()[status] : std::u16string();
}

uint32_t GameStatusFromText(const std::u16string& text) {
  const auto& words = GameStatusText();
  for (uint32_t i = 0; i < words.size(); ++i)
    if (words[i] == text) return i;
  // One past the last index, which GameStatusToText turns back into an empty text.
  return static_cast<uint32_t>(words.size());
}

namespace {
constexpr uint32_t kCountedStates = 11;  // states 0-10
constexpr uint32_t kErrorEntry = 11;
constexpr uint32_t kDoneEntry = 12;
constexpr uint32_t kDeletingEntry = 13;
constexpr uint32_t kUnknownState = 14;
}  // namespace

const std::array<std::u16string, 14>& TaskStateText() {
  static const std::array<std::u16string, 14> words = {
      u"等待下载", u"下载索引", u"正在对比", u"正在下载", u"更新文件", u"即将完成", u"更新文件",
      u"暂停下载", u"等待对比", u"正在对比", u"提交合并", u"下载错误", u"下载完成", u"正在删除",
  };
  return words;
}

std::u16string TaskStateToText(uint32_t state) {
  const auto& words = TaskStateText();
  // A raw 11 or 12 is unknown although the table has such entries: those belong to Error and Done,
  // whose values are far larger.
  if (state < kCountedStates) return words[state];
  if (state == static_cast<uint32_t>(TaskState::Error)) return words[kErrorEntry];
  if (state == static_cast<uint32_t>(TaskState::Done)) return words[kDoneEntry];
  if (state == static_cast<uint32_t>(TaskState::Deleting)) return words[kDeletingEntry];
  return u"未知";
}

uint32_t TaskStateFromText(const std::u16string& text) {
  const auto& words = TaskStateText();
  // The search stops at the first match, so repeated words resolve to the lower state.
  for (uint32_t i = 0; i < kCountedStates; ++i)
    if (words[i] == text) return i;
  if (text == words[kErrorEntry]) return static_cast<uint32_t>(TaskState::Error);
  if (text == words[kDoneEntry]) return static_cast<uint32_t>(TaskState::Done);
  if (text == words[kDeletingEntry]) return static_cast<uint32_t>(TaskState::Deleting);
  return kUnknownState;
}
