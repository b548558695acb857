#include "kestrix/catalogue/sync/folder_tree_delete.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "kestrix/common/log.h"
#include "kestrix/common/log_text.h"
#include "kestrix/common/wide_text.h"
#include "platform/unique_fd.h"
#include "platform/win_error.h"

namespace kestrix {

namespace {

using Fd = platform::UniqueFd;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Components below the drive letter, "." and empty ones dropped (the path was validated).
std::vector<std::string> componentsOf(std::string_view windowsPath) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : windowsPath.substr(2)) {
    if (c == '\\' || c == '/') {
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty() && part != ".") parts.push_back(part);
  return parts;
}

// Lets the owner add and remove entries of a read-only folder.
void makeOwnerWritable(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(fd, st.st_mode | S_IRWXU);
}

// Deletes what `dir` holds. The names are read first and the listing closed, so open
// descriptors grow with the depth only. Returns the number of entries that stayed, or -1 when
// the folder could not be listed.
long deleteContents(int dir) {
  int listFd = ::dup(dir);
  if (listFd < 0) return -1;
  DIR* listing = ::fdopendir(listFd);
  if (listing == nullptr) {
    ::close(listFd);
    return -1;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);

  long left = 0;
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) {
      Fd sub(::openat(dir, name.c_str(), kDirFlags));
      if (!sub.ok()) {
        ++left;
        continue;
      }
      makeOwnerWritable(sub.get());
      long inner = deleteContents(sub.get());
      if (inner != 0 || ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) {
        left += inner > 0 ? inner : 1;
      }
    } else if (::unlinkat(dir, name.c_str(), 0) != 0) {  // a link goes as itself
      ++left;
    }
  }
  return left;
}

// The folder names come from the cloud catalogue: logged with their control characters escaped.
uint32_t refuse(const std::string& path, uint32_t code, std::string_view why) {
  kxlog()->error("delete game folder refused: {}: {}", LogSafeText(path), LogSafeText(why));
  return code;
}

// Logs a failure of the walk and gives its code; a missing folder is reported like Windows does.
uint32_t failed(const std::string& path, std::string_view step, int err) {
  kxlog()->warn("delete game folder {}: {}: {}", LogSafeText(path), step, std::strerror(err));
  return err == ENOENT ? platform::kErrorPathNotFound : platform::errnoToWin32(err);
}

}  // namespace

uint32_t DeleteFolderTree(const std::u16string& path, const platform::DriveMap& drives) {
  if (path.empty()) return 0;
  const std::string windowsPath = WideToUtf8(path);
  const platform::DriveMap::Translation local = drives.toLocal(windowsPath);
  if (local.error != 0) return refuse(windowsPath, local.error, local.message);
  const std::vector<std::string> parts = componentsOf(windowsPath);
  if (parts.empty()) return refuse(windowsPath, platform::kErrorAccessDenied, "a game disk itself");
  const std::string root = *drives.folderOf(windowsPath[0]);

  // The disk folder is the administrator's setting and may itself be a link; nothing below it
  // is followed.
  Fd parent(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (size_t i = 0; parent.ok() && i + 1 < parts.size(); ++i) {
    parent = Fd(::openat(parent.get(), parts[i].c_str(), kDirFlags));
  }
  if (!parent.ok()) {
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR) return refuse(windowsPath, platform::kErrorAccessDenied, "a link on the way");
    return failed(local.path, "open", err);
  }
  const std::string& leaf = parts.back();
  struct stat st {};
  if (::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return failed(local.path, "open", errno);
  }
  if (!S_ISDIR(st.st_mode)) return refuse(windowsPath, platform::kErrorAccessDenied, "not a folder");

  Fd folder(::openat(parent.get(), leaf.c_str(), kDirFlags));
  if (!folder.ok()) return failed(local.path, "open", errno);
  makeOwnerWritable(folder.get());
  const long left = deleteContents(folder.get());
  if (left < 0) return failed(local.path, "list", errno);
  if (left > 0) {
    kxlog()->warn("delete game folder {}: {} entries could not be deleted", LogSafeText(local.path), left);
    return platform::kErrorDirNotEmpty;
  }
  if (::unlinkat(parent.get(), leaf.c_str(), AT_REMOVEDIR) != 0) return failed(local.path, "remove", errno);
  return 0;
}

}  // namespace kestrix
