/*
 * Walks a disk depth first and builds the Windows path and the local path of each folder side by
 * side. CollectFolders opens the root and hands its descriptor to Walk::Folder, which lists the
 * entries, filters them through WindowsFormName and calls itself for sub-folders above the depth
 * limit. Children are opened relative to their parent's descriptor, so one descriptor per level
 * stays open during the descent.
 */
#include "kestrix/ui/batchadd/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestrix/common/log.h"

namespace kestrix {

namespace {

// O_NOFOLLOW makes the open fail if the entry has become a link since its type was read.
int OpenChild(int parentFd, const char* name) {
  return ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::atomic<FolderOpener> g_opener{nullptr};

// One decoded UTF-8 sequence at s[i]; its length, or 0 when it is invalid (overlong forms,
// surrogates and values above U+10FFFF included).
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects what the lead byte let through: E0 80 80 decodes to 0, below 0x800, and F4 90 80 80 to
  // 0x110000, above the last code point.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return n;
}

struct Walk {
  int depth;
  const std::atomic<bool>& searching;
  std::vector<FoundFolder>& list;
  FolderOpener open;

  // Lists the folder opened as fd (owned), whose forms are win and local holding `backslashes`
  // backslashes in the Windows form.
  void Folder(int fd, const std::string& win, const std::string& local, int backslashes) {
    // On success the stream owns fd and closedir closes it; only when fdopendir fails must fd be
    // closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      kxlog()->debug("batch add: cannot list {}: {}", local, std::strerror(errno));
      ::close(fd);
      return;
    }
    while (searching.load(std::memory_order_relaxed)) {
      // readdir returns null both at the end and on an error; only an errno cleared beforehand
      // tells them apart.
      errno = 0;
      const dirent* e = ::readdir(dir);
      if (!e) {
        if (errno != 0) kxlog()->debug("batch add: listing {} stopped: {}", local, std::strerror(errno));
        break;
      }
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      bool folder = e->d_type == DT_DIR;
      // Some file systems report no entry type, so the entry's status is read instead, without
      // following a link.
      if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        folder = ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (!folder) continue;
      if (!WindowsFormName(name)) {
        kxlog()->debug("batch add: skipped {}{}: the name has no Windows form", local, name);
        continue;
      }
      FoundFolder sub{win + name + '\\', local + name + '/'};
      // With depth 3, "D:\a\" (2 backslashes) is listed and opened, while "D:\a\b\" (3) is listed
      // only.
      list.push_back(sub);
      // The child's pattern "<sub>*.*" holds backslashes + 1 backslashes.
      if (backslashes + 1 >= depth) continue;
      const int child = open(::dirfd(dir), name);
      if (child < 0) {
        kxlog()->debug("batch add: cannot open {}: {}", sub.local, std::strerror(errno));
        continue;
      }
      Folder(child, sub.windows, sub.local, backslashes + 1);
    }
    ::closedir(dir);
  }
};

}  // namespace

bool WindowsFormName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || std::strchr("\\<>:\"|?*", c) != nullptr) return false;
    const size_t n = Utf8SequenceLength(name, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void SetFolderOpenerForTest(FolderOpener opener) { g_opener.store(opener); }

void CollectFolders(char drive, const std::string& root, int depth, const std::atomic<bool>& searching,
                    std::vector<FoundFolder>& list) {
  const std::string win = std::string(1, drive) + ":\\";
  // "D:\*.*" already holds one backslash.
  if (1 >= depth || !searching.load()) return;
  std::string local = root;
  if (local.empty() || local.back() != '/') local += '/';
  // Opened without O_NOFOLLOW, unlike the children: the disk's own folder may be a link.
  const int fd = ::open(local.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    kxlog()->debug("batch add: cannot open disk {} at {}: {}", drive, local, std::strerror(errno));
    return;
  }
  FolderOpener open = g_opener.load();
  Walk walk{depth, searching, list, open ? open : OpenChild};
  walk.Folder(fd, win, local, 1);
}

}  // namespace kestrix
