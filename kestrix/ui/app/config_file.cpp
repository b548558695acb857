/*
 * Finds out whether start-up has a settings file to read, after clearing an empty directory out of
 * its place, and reads the debug switch from it.
 */
#include "kestrix/ui/app/config_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kestrix/common/log.h"
#include "platform/ini.h"

ConfigFileState PrepareConfigFile(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // rmdir takes only an empty directory, which is the whole rule.
    if (::rmdir(path.c_str()) == 0)
      kxlog()->info("empty directory {} removed", path);
    else
      kxlog()->warn("directory {} in place of the settings file not removed, errno {}", path, errno);
  }
  // Looks again because rmdir may have changed the answer; an error other than ENOENT counts as
  // Present.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return ConfigFileState::Missing;
  return ConfigFileState::Present;
}

bool LogDebugWanted(const std::string& path) { return platform::getProfileInt("config", "LogDebug", 0, path) == 1; }
