/*
 * Names the service's crash report folder, hooks the process's crash handler up to it and thins
 * out old reports. The purge works through one open folder descriptor, so listing, testing and
 * deleting all act on the same folder.
 */
#include "swarmelsrv/service/crash_dumps.h"

#include <dirent.h>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/crash_handler.h"
#include "platform/paths.h"

namespace swarmelsrv {

std::string crashDumpFolder(const std::string& home) { return platform::joinPath(home, "appdata/dump"); }

uint32_t installServiceCrashHandler(const std::string& home) {
  return platform::installCrashHandler(crashDumpFolder(home),
                                       platform::CrashReportName{"swarmelsrv", kCrashDumpPrefix, true, ".dmp"});
}

size_t purgeCrashDumps(const std::string& home) {
  const std::string folder = crashDumpFolder(home);
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;
  DIR* dir = ::fdopendir(dfd);
  if (!dir) {
    ::close(dfd);
    return 0;
  }
  // The stream has taken over dfd: closedir ends both, so dfd stays usable up to there and is not
  // closed on its own.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    struct stat st {};
    // A symbolic link is judged as itself and not by its target, so it is never listed for
    // deletion.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) names.emplace_back(e->d_name);
  }
  // The directory lists in no particular order; the names carry the time.
  std::sort(names.begin(), names.end());
  size_t deleted = 0;
  // Written as a sum because size() - kCrashDumpsKept would wrap with fewer than seven files. With
  // nine names, indexes 0 and 1 go.
  for (size_t i = 0; i + kCrashDumpsKept < names.size(); ++i) {
    ::fchmodat(dfd, names[i].c_str(), S_IRUSR | S_IWUSR, 0);
    if (::unlinkat(dfd, names[i].c_str(), 0) == 0)
      ++deleted;
    else
      spdlog::warn("swarmelsrv: cannot delete crash report {}/{}: {}", folder, names[i], std::strerror(errno));
  }
  ::closedir(dir);
  return deleted;
}

}  // namespace swarmelsrv
