// corvane_interface::GetConnectionInformation and the restart of a service grown too large.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/win_error.h"
#include "swarmelapi/service/corvane_class.h"
#include "swarmelapi/service/service_connection.h"

namespace swarmelapi {
namespace {

// GetConnectionInformation copies sizeof *out bytes over this struct, so a change of its size must
// stop the build.
static_assert(sizeof(corvane_connection_information) == 64);

// The restart log, opened for appending; lines end in CR LF. Without the file the restart still
// runs and its line is skipped.
class RestartLog {
 public:
  // The time is taken once, here, so the line shows when the restart began, not when it ended.
  explicit RestartLog(const std::string& path) {
    std::time_t now = std::time(nullptr);
    ::localtime_r(&now, &time_);
    // O_NOFOLLOW makes the open fail on a symbolic link; fd_ then stays negative and line() writes
    // nothing.
    if (!path.empty()) fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  }
  ~RestartLog() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  RestartLog(const RestartLog&) = delete;
  RestartLog& operator=(const RestartLog&) = delete;

  void line(const char* text) {
    if (fd_ < 0) return;
    char buf[256];
    // tm_mon counts from 0 and tm_year from 1900. 09:05 on 3 February 2024 gives "9:5 2/3/2024". n
    // is the untruncated length, so text must keep the line under 256 characters; the callers pass
    // at most 127.
    const int n = std::snprintf(buf, sizeof buf, "%u:%u %u/%u/%u %s\r\n", static_cast<unsigned>(time_.tm_hour),
                                static_cast<unsigned>(time_.tm_min), static_cast<unsigned>(time_.tm_mon + 1),
                                static_cast<unsigned>(time_.tm_mday), static_cast<unsigned>(time_.tm_year + 1900), text);
    if (n > 0) [[maybe_unused]] ssize_t w = ::write(fd_, buf, static_cast<size_t>(n));
  }

 private:
  std::tm time_{};
  int fd_ = -1;
};

}  // namespace

// A failed stop returns before any connect is tried.
int corvane_class::restart_service() {
  RestartLog log(context_.restart_log_path);
  char text[128];
  int rc = StopService();
  if (rc != 0) {
    std::snprintf(text, sizeof text, "Error(%d), canot stop the swarmelsrv service.", rc);
    log.line(text);
    return rc;
  }
  rc = connect_service(*this);
  if (rc != 0) {
    std::snprintf(text, sizeof text, "Error(%d), canot start the swarmelsrv service.", rc);
    log.line(text);
    return rc;
  }
  log.line("The swarmelsrv service was restarted successfully.");
  return 0;
}

int corvane_class::GetConnectionInformation(corvane_connection_information* out) {
  if (out == nullptr) return static_cast<int>(platform::kErrorInvalidParameter);
  swarmelrpc::ConnectionInformation info{};
  const int rc = call_guard(this, [&](swarmelrpc::IFolderManager& s) { return s.GetConnectionInformation(&info); });
  if (rc != 0) return rc;
  std::memcpy(out, &info, sizeof *out);
  // Either figure reaching 0xE0000000 (3.5 GiB) is enough. out is already filled with the figures
  // from before the restart, so a failed restart returns its error with out set, while a failed
  // query leaves out untouched.
  if (info.PagefileUsage >= kMemoryRestartBytes || info.WorkingSetSize >= kMemoryRestartBytes)
    return restart_service();
  return 0;
}

}  // namespace swarmelapi
