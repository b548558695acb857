// A folder on another file system than a test's own folder, for moves across file systems:
// below $KX_TEST_TMPFS (tests/move_across_tmpfs.sh mounts a tmpfs there in a private mount
// namespace), else below /dev/shm when that is another file system. Empty when neither is; the
// folder is removed when the object goes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class OtherFileSystemFolder {
 public:
  explicit OtherFileSystemFolder(const std::string& near) {
    struct stat a {}, b {};
    if (::stat(near.c_str(), &a) != 0) return;
    const char* env = std::getenv("KX_TEST_TMPFS");
    for (std::string base : {std::string(env ? env : ""), std::string("/dev/shm")}) {
      if (base.empty() || ::stat(base.c_str(), &b) != 0 || b.st_dev == a.st_dev || ::access(base.c_str(), W_OK) != 0)
        continue;
      std::string tmpl = base + "/kxmove.XXXXXX";
      if (::mkdtemp(tmpl.data()) == nullptr) continue;
      path_ = tmpl;
      return;
    }
  }
  ~OtherFileSystemFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
