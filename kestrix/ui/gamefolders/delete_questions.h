// The two questions of the delete command: which games, then whether their folders go too.
//
// Contract: BuildDeleteQuestions(selected) walks the selected rows in list order. count is the
// number of rows not being deleted, all of them (they are all deleted when the administrator
// agrees). The lists name the rows not being deleted among the first ten selected rows, one
// "\r\n %d\t%s" line (gid, name) each in the games text and one "\r\n %s" line (stored path)
// each in the folders text. With more than ten selected rows both texts end with
// "\r\n ... %d 个更多 ..." giving the selected rows beyond the tenth. Texts:
//   games:   "是否要删除下面 %d 个游戏？"   + lines (caption "删除游戏")
//   folders: "是否要删除下面 %d 个游戏目录？" + lines (caption "删除游戏目录")
// count 0: nothing is asked and the texts are empty.
//
// Thread-safety: a pure function.
#pragma once

#include <string>
#include <vector>

#include "kestrix/ui/gamefolders/downloaded_row.h"

namespace kestrix {

inline constexpr const char16_t* kDeleteGamesCaption = u"删除游戏";
inline constexpr const char16_t* kDeleteFoldersCaption = u"删除游戏目录";

struct DeleteQuestions {
  int count = 0;
  std::u16string games;
  std::u16string folders;
};

DeleteQuestions BuildDeleteQuestions(const std::vector<DownloadedRow>& selected);

}  // namespace kestrix
