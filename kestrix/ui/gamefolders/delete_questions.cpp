/*
 * Builds both confirmation texts in one pass over the selection, so the games and folders lists
 * name the same rows in the same order.
 */
#include "kestrix/ui/gamefolders/delete_questions.h"

#include <fmt/format.h>

#include "kestrix/common/wide_text.h"

namespace kestrix {

namespace {
constexpr size_t kListedRows = 10;
}

DeleteQuestions BuildDeleteQuestions(const std::vector<DownloadedRow>& selected) {
  DeleteQuestions q;
  std::u16string games, folders;
  for (size_t k = 0; k < selected.size(); ++k) {
    const DownloadedRow& row = selected[k];
    if (row.deleting) continue;
    ++q.count;
    // The limit applies to the position in the selection, not to the lines written. With 12 rows
    // selected and the second one being deleted, nine are listed, count is 11 and the last line
    // says 2 more.
    if (k < kListedRows) {
      games += Utf8ToWide(fmt::format("\r\n {}\t", row.gid)) + row.name;
      folders += u"\r\n " + row.path;
    }
  }
  if (q.count == 0) return q;
  std::u16string more;
  if (selected.size() > kListedRows) more = Utf8ToWide(fmt::format("\r\n ... {} 个更多 ...", selected.size() - kListedRows));
  q.games = Utf8ToWide(fmt::format("是否要删除下面 {} 个游戏？", q.count)) + games + more;
  q.folders = Utf8ToWide(fmt::format("是否要删除下面 {} 个游戏目录？", q.count)) + folders + more;
  return q;
}

}  // namespace kestrix
