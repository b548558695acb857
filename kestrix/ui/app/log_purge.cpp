/*
 * Removes old logs in one pass over the folder, testing each entry by name, then type, then age.
 */
#include "kestrix/ui/app/log_purge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/folded_path.h"

size_t PurgeOldLogs(const std::string& folder, std::time_t now) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  size_t deleted = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string path = it->path().string();
    const std::string name = it->path().filename().string();
    // The length test comes first: for a shorter name, size() - 4 would wrap round and substr
    // would throw.
    if (name.size() < 4 || !platform::equalFoldedAZ(name.substr(name.size() - 4), ".log")) continue;
    struct stat st{};
    // lstat: a link named "x.log" is not one of our logs, whatever it points at.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // With now = 1,800,000,000, a write at 1,799,395,200 goes and one at 1,799,395,201 stays.
    if (st.st_mtim.tv_sec > now - kLogKeepSeconds) continue;
    ::chmod(path.c_str(), st.st_mode | S_IWUSR);
    if (::unlink(path.c_str()) == 0) ++deleted;
  }
  return deleted;
}
