/*
 * Empties directory trees depth first and stops at the first failure. Both entry points open the
 * top folder and hand its descriptor to delete_below, which calls itself for sub-folders and
 * removes each one once its contents are gone.
 */
#include "swarmelcore/base/delete_directory_contents.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win_error.h"

namespace {

// Some file systems report DT_UNKNOWN, hence the stat fallback. Links are not followed, so a link
// to a folder counts as a file and is itself unlinked.
bool is_directory(int parent, const dirent* e) {
  if (e->d_type != DT_UNKNOWN) return e->d_type == DT_DIR;
  struct stat st {};
  return ::fstatat(parent, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Takes ownership of fd.
uint32_t delete_below(int fd) {
  // Once this succeeds, closedir also closes fd, which stays usable for the relative calls until
  // then.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    uint32_t code = platform::errnoToWin32(errno);
    ::close(fd);
    return code;
  }
  uint32_t result = 0;
  while (result == 0) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) result = platform::errnoToWin32(errno);
      break;
    }
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (is_directory(fd, e)) {
      // The skipped folder keeps its parent non-empty, so removing that parent fails below and
      // ends the walk.
      if (name[0] == '.') continue;
      int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        result = platform::errnoToWin32(errno);
        break;
      }
      result = delete_below(sub);
      if (result == 0 && ::unlinkat(fd, name, AT_REMOVEDIR) != 0) result = platform::errnoToWin32(errno);
    } else if (::unlinkat(fd, name, 0) != 0) {
      result = platform::errnoToWin32(errno);
    }
  }
  ::closedir(dir);
  return result;
}

}  // namespace

uint32_t delete_directory_contents(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? platform::kErrorPathNotFound : platform::errnoToWin32(errno);
  return delete_below(fd);
}

uint32_t remove_directory_at(int dir, const std::string& leaf) {
  // The walk starts at the very directory named here, never at a path that could be swapped.
  const int fd = ::openat(dir, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // The walk's code is dropped because anything left behind makes the final unlinkat fail.
  if (fd >= 0) (void)delete_below(fd);
  return ::unlinkat(dir, leaf.c_str(), AT_REMOVEDIR) == 0 ? 0 : platform::errnoToWin32(errno);
}
