/*
 * Fixed descriptions of the three game-list pages, each built on the first call of its function
 * and shared by reference afterwards.
 */
#include "kestrix/ui/pages/frame/game_page_spec.h"

namespace {

const std::vector<ColumnDef> kAllGamesColumns{
    {u"ID", 85, kColumnLeft, -1, kIdSample},
    {u"游戏名", 150, kColumnLeft},
    {u"状态", 60, kColumnLeft, -1, kStatusSample},
    {u"大小(MB)", 100, kColumnLeft},
    {u"中心更新时间", 140, kColumnCentre, -1, kTimeSample},
    {u"中心热门度", 80, kColumnLeft},
    {u"备注", 220, kColumnLeft},
};

// Sorting starts on column 4, which is the added time here and the centre update time in the table
// above, so a column inserted before it changes a page's initial order.
const std::vector<ColumnDef> kRecentColumns{
    {u"ID", 85, kColumnLeft, -1, kIdSample},
    {u"游戏名", 150, kColumnLeft},
    {u"状态", 60, kColumnLeft, -1, kStatusSample},
    {u"大小(MB)", 100, kColumnLeft},
    {u"资源添加时间", 130, kColumnCentre, -1, kTimeSample},
    {u"中心更新时间", 130, kColumnCentre, -1, kTimeSample},
    {u"运行程序", 100, kColumnCentre},
    {u"中心热门度", 80, kColumnLeft},
    {u"备注", 240, kColumnLeft},
};

}  // namespace

const GamePageSpec& AllGamesSpec() {
  // Filled by position: the last three flags are onlyNotDownloaded, stopWhenNothingToAdd and
  // announcesQueued. The column table is copied here, so the first call must come after this
  // file's statics are initialised.
  static const GamePageSpec spec{0, "alldlg", 1034, 1012, 1013, 1014, kAllGamesColumns, AllGamesLayout(),
                                 true, false, true};
  return spec;
}

const GamePageSpec& RecentSpec() {
  static const GamePageSpec spec{1, "newdlg", 1035, 1040, 1036, 1037, kRecentColumns, RecentLayout(),
                                 true, true, false};
  return spec;
}

const GamePageSpec& UndownloadedSpec() {
  static const GamePageSpec spec{2, "undlg", 1001, 1041, 1038, 1039, kAllGamesColumns, AllGamesLayout(),
                                 false, true, false};
  return spec;
}
