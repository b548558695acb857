// RingLog: the service's UTF-16 log file "<service folder>/appdata/temp/swarmelsrv.log", written
// through the engine's log_writer (the one log_printf writes to).
//
// Contract:
//  - start(serviceDir) creates the file anew (old content discarded; the folder must exist,
//    making it is the engine start's job), sets level limit 5 and wrap size 5,517,840 and logs
//    "swarmelsrv64 start." at level 2. Returns 0, or the Win32 code of the failed creation;
//    the log then stays closed and every later line is dropped.
//  - stop() logs "swarmelsrv64 exit." at level 2 and closes the file. The destructor closes a
//    log that is still open, without the exit line.
//
// Thread-safety: start and stop belong to the engine's start and stop; lines may be written
// from any thread at any time (log_writer serialises them).
#pragma once

#include <cstdint>
#include <string>

#include "enginecommon/log_writer.h"

namespace swarmelsrv {

class RingLog {
 public:
  static constexpr uint32_t kBits = 64;

  explicit RingLog(log_writer& writer = library_log()) : writer_(writer) {}
  ~RingLog();
  RingLog(const RingLog&) = delete;
  RingLog& operator=(const RingLog&) = delete;

  static std::string pathIn(const std::string& serviceDir);
  uint32_t start(const std::string& serviceDir);
  void stop();
  log_writer& writer() { return writer_; }

 private:
  log_writer& writer_;
};

}  // namespace swarmelsrv
