// Menu 136 of the downloaded page, built by a function so that its items can be inspected
// without showing it.
//
// Contract:
//  - MenuDiskLetters(configDisk, drives): the letters A-Z/a-z of the [config] disk text,
//    upper-cased, that the drive map gives an existing folder (game_disks.h), each with that
//    folder, in order; "$", every other character and letters without a folder are left out.
//  - BuildDownloadedMenu(state, letters, parent):
//      items in order, each QAction's data() its command id: 打开目录 32776, a separator,
//      修改路径 32797, 更新游戏 32785, 修复游戏 32777, 删除游戏 32778, 批量修改下载盘符 32804.
//      Not exactly one row selected: 打开目录 greyed; none selected: also 删除游戏, 更新游戏
//      and 修复游戏. The menu comes back (noDisk false).
//      Exactly one row, being deleted: 删除游戏, 修复游戏, 更新游戏 and 修改路径 greyed.
//      Exactly one row otherwise: no letters gives no menu and noDisk true (the caller shows
//      "未设置下载盘"); else the submenu "移动游戏" is appended, with "到%c盘" and the disk's
//      folder per letter in order (command 1031 + letter, a separator before every one but the first), the item
//      of the clicked row's drive (first character of its trimmed path, upper-cased) greyed.
//
// Thread-safety: UI thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/drive_map.h"

class QMenu;
class QWidget;

inline constexpr int kCmdOpenFolder = 32776;
inline constexpr int kCmdRepairGames = 32777;
inline constexpr int kCmdDeleteGames = 32778;
inline constexpr int kCmdUpdateGames = 32785;
inline constexpr int kCmdReload = 32794;
inline constexpr int kCmdAnnounceGames = 32795;
inline constexpr int kCmdChangePath = 32797;
inline constexpr int kCmdChangeDisk = 32804;
inline constexpr int kCmdMoveBase = 1031;  // + drive letter: 1096 ('A') to 1121 ('Z')

inline constexpr size_t kMenuDiskChars = 144;

struct DownloadedMenuState {
  int selected = 0;
  bool selectedDeleting = false;  // the one selected row is being deleted
  std::u16string clickedPath;     // column 5 of the clicked item; empty when not on an item
};

struct DownloadedMenu {
  std::unique_ptr<QMenu> menu;  // null when noDisk
  bool noDisk = false;
};

std::map<char16_t, std::string> MenuDiskLetters(const std::u16string& configDisk, const platform::DriveMap& drives);
DownloadedMenu BuildDownloadedMenu(const DownloadedMenuState& state, const std::map<char16_t, std::string>& letters,
                                   QWidget* parent);
