/*
 * Picks the drive and folder for a game and judges whether a folder lies deep enough for files to
 * be deleted in it. Both choosers first check the relative folder, then build one candidate path
 * and try it on each disk by replacing its first character. An existing folder wins over free
 * space, so a game already on a disk stays there. Only when no disk has the folder are the drives
 * asked for their space. The file system is reached through the DriveMap's translation, never with
 * the drive form itself.
 */
#include "kestrix/download/task/disk_choice.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "kestrix/common/log.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/download/disk/disk_space.h"

namespace kcore {
namespace {

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

char16_t foldAZ(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }

// The loop runs one step past the end to close the last segment. Empty segments are kept: "a\\b\"
// with a doubled first separator gives "a", "", "b", "", which lets callers notice doubled,
// leading and trailing separators.
std::vector<std::u16string_view> segments(std::u16string_view path) {
  std::vector<std::u16string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || isSeparator(path[i])) {
      out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool equalFolded(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return foldAZ(x) == foldAZ(y);
         });
}

// "X:" followed by nothing or a separator: the letter upper-cased, 0 otherwise.
char16_t driveLetter(std::u16string_view path) {
  if (path.size() < 2 || path[1] != u':') return 0;
  const char16_t l = foldAZ(path[0]);
  if (l < u'A' || l > u'Z') return 0;
  if (path.size() > 2 && !isSeparator(path[2])) return 0;
  return l;
}

bool folderExists(std::u16string_view drivePath, const platform::DriveMap& map) {
  const platform::DriveMap::Translation t = map.toLocal(WideToUtf8(std::u16string(drivePath)));
  // A path that cannot be translated counts as a folder that does not exist, and so does one whose
  // lookup fails, since the error_code form returns false instead of throwing.
  if (t.error != 0) return false;
  std::error_code ec;
  return std::filesystem::is_directory(t.path, ec);
}

std::optional<uint64_t> available(char16_t letter, const platform::DriveMap& map) {
  uint64_t bytes = 0;
  if (QueryDiskAvailableBytes(char(letter), map, bytes) != 0) return std::nullopt;
  return bytes;
}

// The letter of the set whose drive has the most space available; 0 when none answered.
char16_t mostFree(const std::set<char16_t>& disks, const platform::DriveMap& map) {
  char16_t best = 0;
  uint64_t bestBytes = 0;
  for (char16_t letter : disks) {
    const std::optional<uint64_t> bytes = available(letter, map);
    // The test for best == 0 lets a drive with 0 bytes be chosen when it is the first to answer.
    // On a tie the lower letter stays, because the set is walked in ascending order.
    if (bytes && (best == 0 || *bytes > bestBytes)) {
      best = letter;
      bestBytes = *bytes;
    }
  }
  return best;
}

std::u16string joined(std::u16string_view head, std::u16string_view rel) {
  std::u16string path(head);
  path += u'\\';
  path += TrimRelativeFolder(rel);
  path += u'\\';
  return path;
}

}  // namespace

bool IsSafeRelativeFolder(std::u16string_view rel) {
  // Trimmed the same way as in joined, so the text checked here is the text that ends up in the
  // path.
  const std::u16string trimmed = TrimRelativeFolder(rel);
  if (trimmed.empty() || isSeparator(trimmed.front())) return false;
  for (char16_t c : trimmed)
    if (c < 0x20 || c == 0x7F || c == u':') return false;
  for (std::u16string_view s : segments(trimmed))
    if (s.empty() || s == u"." || s == u"..") return false;
  return true;
}

std::u16string TrimRelativeFolder(std::u16string_view rel) {
  // Drops one separator only. A doubled one at the end stays, as does a lone separator, and
  // IsSafeRelativeFolder then refuses both.
  if (rel.size() > 1 && isSeparator(rel.back()) && !isSeparator(rel[rel.size() - 2])) rel.remove_suffix(1);
  return std::u16string(rel);
}

bool LiesBelow(std::u16string_view path, std::u16string_view base) {
  std::vector<std::u16string_view> p = segments(path), b = segments(base);
  for (auto* list : {&p, &b}) {
    while (!list->empty() && list->back().empty()) list->pop_back();  // a trailing separator
    for (std::u16string_view s : *list)
      if (s == u"." || s == u"..") return false;
  }
  // Equal length means the same folder or another one beside it, not one below. "D:\mydepot\a" has
  // 3 segments against 2 for "D:\mydepot\", whose trailing empty segment was dropped above.
  if (b.empty() || p.size() <= b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (!equalFolded(p[i], b[i])) return false;
  return true;
}

int ChooseRequestedDisk(const std::set<char16_t>& disks, std::u16string_view root, std::u16string_view rel,
                        uint32_t sizeKb, const platform::DriveMap& map, std::u16string& path) {
  while (root.size() > 2 && isSeparator(root.back())) root.remove_suffix(1);
  // A valid letter proves that the root starts with "X:", which is what makes overwriting
  // candidate[0] below correct.
  const char16_t rootLetter = driveLetter(root);
  if (rootLetter == 0 || !IsSafeRelativeFolder(rel)) {
    kxlog()->warn("requested root {} is no drive folder", WideToUtf8(std::u16string(root)));
    return -1;
  }
  std::u16string candidate = joined(root, rel);
  for (char16_t letter : disks) {
    candidate[0] = letter;
    if (folderExists(candidate, map)) {
      path = candidate;
      return 1;
    }
  }
  if (!disks.count(rootLetter)) return -1;
  const std::optional<uint64_t> free = available(rootLetter, map);
  if (!free) return -1;
  // The loop left the last letter of the set in the candidate, so the root's own letter has to be
  // put back.
  candidate[0] = rootLetter;
  // Widened before multiplying: 5000000 KB is 5120000000 bytes, more than 32 bits hold, and with
  // the margin the need is 6193741824.
  const uint64_t need = uint64_t(sizeKb) * 1024 + kRequestedDriveMargin;
  if (*free < need) {
    const char16_t best = mostFree(disks, map);
    if (best == 0) return -1;
    candidate[0] = best;
    path = candidate;
    // The letter's code, 68 for D, tells the caller that the space test failed. It is returned
    // even when the roomiest drive is the root's own.
    return int(best);
  }
  path = candidate;
  return 1;
}

bool ChooseAutomaticDisk(const std::set<char16_t>& disks, std::u16string_view rel, const platform::DriveMap& map,
                         std::u16string& path) {
  if (!IsSafeRelativeFolder(rel)) return false;
  // The A is a placeholder that is overwritten before each use of the path.
  std::u16string candidate = joined(u"A:\\mydepot", rel);
  for (char16_t letter : disks) {
    candidate[0] = letter;
    if (folderExists(candidate, map)) {
      path = candidate;
      return true;
    }
  }
  const char16_t best = mostFree(disks, map);
  if (best == 0) return false;
  candidate[0] = best;
  path = candidate;
  return true;
}

bool ObsoleteFilesDeletable(std::u16string_view path, const platform::DriveMap& map, std::string& why) {
  // Counts backslashes alone: "D:\a\" has 2 and is refused, "D:\a\b\" has 3 and goes on to the
  // test on disk.
  if (std::count(path.begin(), path.end(), u'\\') <= 2) {
    why = "a drive root or a first-level folder";
    return false;
  }
  const char16_t letter = driveLetter(path);
  const std::optional<std::string> driveFolder = letter ? map.folderOf(char(letter)) : std::nullopt;
  const platform::DriveMap::Translation t = map.toLocal(WideToUtf8(std::u16string(path)));
  if (!driveFolder || t.error != 0) {
    why = t.error != 0 ? t.message : "the drive has no folder";
    return false;
  }
  std::error_code ec;
  // Resolving links makes the depth count for the real target, so a deep-looking path that links
  // to a shallow folder is judged by where it leads.
  const std::filesystem::path folder = std::filesystem::weakly_canonical(t.path, ec);
  if (ec) {
    why = "the folder cannot be resolved: " + ec.message();
    return false;
  }
  // The drive's folder is resolved too. Otherwise a link in its own path would make the two differ
  // and the relative path climb out through "..".
  const std::filesystem::path drive = std::filesystem::weakly_canonical(*driveFolder, ec);
  if (ec) {
    why = "the drive's folder cannot be resolved: " + ec.message();
    return false;
  }
  int depth = 0;
  const std::filesystem::path relative = folder.lexically_relative(drive);
  // With the drive at /srv/d, the folder /srv/d/x/y gives x/y and depth 2, while /srv/e/x gives
  // ../e/x and depth 0. The drive's folder itself gives ".", which is not counted.
  for (const std::filesystem::path& part : relative) {
    if (part == ".." || relative.empty()) {
      depth = 0;
      break;
    }
    if (!part.empty() && part != ".") ++depth;
  }
  if (depth < 2) {
    why = "its folder " + folder.string() + " lies fewer than two levels below " + drive.string();
    return false;
  }
  return true;
}

std::set<char16_t> DiskSetFromText(std::u16string_view text) {
  std::set<char16_t> disks;
  for (char16_t c : text) {
    // Case is folded and the set drops repeats, so "d,E,D" gives D and E.
    const char16_t l = foldAZ(c);
    if (l >= u'A' && l <= u'Z') disks.insert(l);
  }
  return disks;
}

}  // namespace kcore
