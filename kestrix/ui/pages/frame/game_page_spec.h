// GamePageSpec: what tells the three game-list pages apart beyond where their rows come from:
// page index, control ids, column table, the fields the columns show, and the rules of the
// download command.
//
// Contract:
//  - AllGamesSpec() page 0 "alldlg" (list 1034, box 1012, label 1013, count 1014), seven
//    columns; RecentSpec() page 1 "newdlg" (1035, 1040, 1036, 1037), nine columns;
//    UndownloadedSpec() page 2 "undlg" (1001, 1041, 1038, 1039), page 0's seven columns.
//  - Download rules: pages 0 and 1 queue only rows that read 未下载, page 2 every selected row;
//    page 0 goes on with an empty set of games, pages 1 and 2 stop; only page 0 announces each
//    queued game to the main window itself.
//
// Thread-safety: constant data.
#pragma once

#include <string>
#include <vector>

#include "kestrix/ui/kit/column_def.h"
#include "kestrix/ui/kit/game_list_row.h"

struct GamePageSpec {
  int page = 0;          // index of the main window's page
  std::string logName;   // in the download log lines: "※ <logName> begin add tasks,..."
  int listId = 0;
  int searchId = 0;
  int labelId = 0;
  int countId = 0;
  std::vector<ColumnDef> columns;
  std::vector<RowField> fields;  // the field of each column
  bool onlyNotDownloaded = true;
  bool stopWhenNothingToAdd = true;
  bool announcesQueued = false;
};

const GamePageSpec& AllGamesSpec();
const GamePageSpec& RecentSpec();
const GamePageSpec& UndownloadedSpec();
