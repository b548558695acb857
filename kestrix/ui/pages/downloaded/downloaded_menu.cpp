/*
 * Works out which disks a game may be moved to and builds the downloaded page's context menu from
 * a plain state struct. MenuDiskLetters supplies the letters that BuildDownloadedMenu turns into
 * the move submenu; the page then runs the command id stored in the chosen action.
 */
#include "kestrix/ui/pages/downloaded/downloaded_menu.h"

#include <set>

#include <QMenu>

#include "kestrix/download/disk/game_disks.h"

namespace {

QAction* AddItem(QMenu& menu, const char* text, int command) {
  QAction* a = menu.addAction(QString::fromUtf8(text));
  a->setData(command);
  return a;
}

// Returns 0 for an empty or blank path, which equals no drive letter, so nothing is greyed then.
char16_t FirstLetter(const std::u16string& path) {
  const QString trimmed = QString::fromStdU16String(path).trimmed();
  if (trimmed.isEmpty()) return 0;
  const char16_t c = trimmed.at(0).unicode();
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

}  // namespace

std::map<char16_t, std::string> MenuDiskLetters(const std::u16string& configDisk, const platform::DriveMap& drives) {
  std::set<char16_t> configured;
  // "$d:C" gives C and D: other characters are skipped, and the set drops repeated letters and
  // sorts them.
  for (char16_t c : configDisk) {
    if (c >= u'a' && c <= u'z') configured.insert(static_cast<char16_t>(c - u'a' + u'A'));
    else if (c >= u'A' && c <= u'Z') configured.insert(c);
  }
  std::map<char16_t, std::string> letters;
  for (const GameDisk& disk : MappedGameDisks(drives))
    if (configured.count(static_cast<char16_t>(disk.letter))) letters.emplace(disk.letter, disk.folder);
  return letters;
}

DownloadedMenu BuildDownloadedMenu(const DownloadedMenuState& state, const std::map<char16_t, std::string>& letters,
                                   QWidget* parent) {
  DownloadedMenu out;
  // Checked before a menu is made, and just for the one case that would need the move submenu.
  if (state.selected == 1 && !state.selectedDeleting && letters.empty()) {
    out.noDisk = true;
    return out;
  }
  auto menu = std::make_unique<QMenu>(QString::fromUtf8("弹出菜单"), parent);
  QAction* open = AddItem(*menu, "打开目录", kCmdOpenFolder);
  menu->addSeparator();
  QAction* changePath = AddItem(*menu, "修改路径", kCmdChangePath);
  QAction* update = AddItem(*menu, "更新游戏", kCmdUpdateGames);
  QAction* repair = AddItem(*menu, "修复游戏", kCmdRepairGames);
  QAction* remove = AddItem(*menu, "删除游戏", kCmdDeleteGames);
  AddItem(*menu, "批量修改下载盘符", kCmdChangeDisk);
  // With several rows selected just the folder item is greyed; the others act on the whole
  // selection.
  if (state.selected != 1) {
    open->setEnabled(false);
    if (state.selected == 0)
      for (QAction* a : {remove, update, repair}) a->setEnabled(false);
  } else if (state.selectedDeleting) {
    for (QAction* a : {remove, repair, update, changePath}) a->setEnabled(false);
  } else {
    const char16_t current = FirstLetter(state.clickedPath);
    QMenu* move = menu->addMenu(QString::fromUtf8("移动游戏"));
    bool first = true;
    for (const auto& [letter, folder] : letters) {
      if (!first) move->addSeparator();
      first = false;
      QAction* a =
          move->addAction(QString::fromUtf8("到%1盘    %2").arg(QChar(letter)).arg(QString::fromStdString(folder)));
      // The letter is coded into the id: D gives 1031 + 68 = 1099.
      a->setData(kCmdMoveBase + letter);
      if (letter == current) a->setEnabled(false);
    }
  }
  out.menu = std::move(menu);
  return out;
}
