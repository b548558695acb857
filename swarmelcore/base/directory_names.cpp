/*
 * Lists a directory through a duplicate descriptor, because closedir closes the one it reads; the
 * duplicate shares its read position with the caller's descriptor.
 */
#include "swarmelcore/base/directory_names.h"

#include <dirent.h>
#include <unistd.h>

#include <string_view>

std::vector<std::string> directory_names(int dir) {
  std::vector<std::string> names;
  const int fd = ::dup(dir);
  if (fd < 0) return names;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}
