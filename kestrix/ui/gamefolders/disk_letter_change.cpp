/*
 * Changes the drive letter at the start of stored game paths with SQL updates. The new letter must
 * first translate to an existing folder; after that one statement runs for each configured letter
 * that differs from it, limited to the given games.
 */
#include "kestrix/ui/gamefolders/disk_letter_change.h"

#include <sys/stat.h>

#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/log.h"
#include "kestrix/common/settings.h"
#include "kestrix/download/disk/game_disks.h"

namespace kestrix {

namespace {
bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
}  // namespace

int ChangeStoredDiskLetter(const std::vector<uint32_t>& gids, char16_t letter, const GameFolderServices& services,
                           std::string* why) {
  if (!IsLetter(letter)) {
    kxlog()->error("change disk fail,no drive letter");
    if (why) *why = UnmappedDiskText(letter);
    return -1;
  }
  // The narrowing loses nothing, since IsLetter let only ASCII letters through.
  const char l = char(letter);
  const std::string root = fmt::format("{}:\\", l);
  const platform::DriveMap::Translation local = services.Drives().toLocal(root);
  struct stat st {};
  if (local.error != 0 || ::stat(local.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    kxlog()->error("change disk fail,path={} is not existed", root);
    if (why) *why = UnmappedDiskText(letter);
    return -1;
  }
  if (gids.empty()) return 0;
  const std::string disks = GetConfigString("config", "disk", "$", kConfigTextChars);
  const std::string list = fmt::format("{}", fmt::join(gids, ","));
  int statements = 0;
  for (char h : disks) {
    // The comparison is case-sensitive: with letter 'd' and a configured 'D' the statement still
    // runs and is counted in the result.
    if (!IsLetter(char16_t(h)) || h == l) continue;
    // SQL positions start at 1, so substr(gsvrpath,3) is what follows the letter and colon. With l
    // 'e' and h 'D', "d:\Depot\8006\" matches and becomes "E:\Depot\8006\".
    const int changed = services.Db().Execute(fmt::format(
        "update tgamelist set gsvrpath=upper('{}:')||substr(gsvrpath,3) where gid in({}) and "
        "upper(substr(gsvrpath,1,2))=upper('{}:')",
        l, list, h));
    ++statements;
    kxlog()->info("change disk,effect line={}", changed);
  }
  return statements;
}

}  // namespace kestrix
