/*
 * Decides which drive letters count as game disks and builds the Chinese texts shown when one does
 * not. A letter counts only while its mapped folder exists, which is checked on the file system at
 * each call, so the answer can change between calls.
 */
#include "kestrix/download/disk/game_disks.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "kestrix/common/log.h"

namespace {
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }
}  // namespace

std::vector<GameDisk> MappedGameDisks(const platform::DriveMap& map) {
  std::vector<GameDisk> disks;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const auto folder = map.folderOf(letter);
    if (!folder) continue;
    std::error_code ec;
    // The error_code form does not throw; a missing or unreadable path simply counts as no
    // directory.
    if (!std::filesystem::is_directory(*folder, ec)) {
      kxlog()->warn("config.ini [drives] {}={}: no such folder, the letter is not offered", letter, *folder);
      continue;
    }
    disks.push_back({letter, *folder});
  }
  return disks;
}

bool IsMappedGameDisk(char16_t letter, const platform::DriveMap& map) {
  letter = Upper(letter);
  // Checked before the cast to char, which could fold a wide character onto a letter: 0x0144 would
  // become 0x44, 'D'.
  if (letter < u'A' || letter > u'Z') return false;
  const auto folder = map.folderOf(char(letter));
  std::error_code ec;
  return folder && std::filesystem::is_directory(*folder, ec);
}

std::string UnmappedDiskText(char16_t letter) {
  const bool isLetter = Upper(letter) >= u'A' && Upper(letter) <= u'Z';
  // For 'c' the text shows C and c; a character that is no letter gives the example
  // ?=/srv/games/x.
  const char l = isLetter ? char(Upper(letter)) : '?';
  const char lower = isLetter ? char(l - 'A' + 'a') : 'x';
  return fmt::format("{0}盘没有对应本机的目录：请在config.ini的[drives]节中为{0}盘指定一个已存在的目录"
                     "（例如 {0}=/srv/games/{1}），然后再试。",
                     l, lower);
}

std::string NoGameDiskText(const std::string& configIni) {
  return fmt::format("没有可用的游戏盘。游戏盘是映射到本机目录的盘符：请在{}的[drives]节中为每个游戏盘写一行"
                     "（例如 D=/srv/games/d，目录须已存在），然后重新打开本窗口。",
                     configIni);
}
