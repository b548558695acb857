/*
 * Opens and closes the service's log through a log_writer that it borrows and does not own,
 * framing the lines in between with a start and an exit line.
 */
#include "swarmelsrv/base/ring_log.h"

#include <cerrno>

#include "platform/paths.h"
#include "platform/win_error.h"

namespace swarmelsrv {

RingLog::~RingLog() { writer_.close(); }

std::string RingLog::pathIn(const std::string& serviceDir) {
  return platform::joinPath(serviceDir, "appdata/temp/swarmelsrv.log");
}

uint32_t RingLog::start(const std::string& serviceDir) {
  const std::string path = pathIn(serviceDir);
  // Cleared so that a value left by an earlier call is not reported; an open that fails without
  // setting errno gives kErrorGenFailure.
  errno = 0;
  if (!writer_.open(path)) return errno ? platform::errnoToWin32ForPath(errno, path) : platform::kErrorGenFailure;
  writer_.set_level_limit(log_writer::kDefaultLevelLimit);
  writer_.set_wrap_size(log_writer::kDefaultWrapSize);
  writer_.printf(2, "swarmelsrv%u start.\r\n", kBits);
  return platform::kErrorSuccess;
}

void RingLog::stop() {
  writer_.printf(2, "swarmelsrv%u exit.\r\n", kBits);
  writer_.close();
}

}  // namespace swarmelsrv
