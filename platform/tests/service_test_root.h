// A private service-store root for one test: a fresh folder under /tmp (mode 0755, so a test
// may look at it as another user), removed with everything in it at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace platform::testing {

class ServiceTestRoot {
 public:
  ServiceTestRoot() {
    std::string tmpl = "/tmp/kxsvc-XXXXXX";
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    if (!path_.empty()) ::chmod(path_.c_str(), 0755);
  }
  ~ServiceTestRoot() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ServiceTestRoot(const ServiceTestRoot&) = delete;
  ServiceTestRoot& operator=(const ServiceTestRoot&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace platform::testing
