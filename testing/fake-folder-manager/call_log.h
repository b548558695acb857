// The fake folder manager's call log: one line per event, appended to a file that several
// processes (a fake and its successor after a restart) may share:
//   "<pid> <connection> <event>\n"
// connection is the process's own 1-based count of accepted connections (0 for events of the
// process itself: start, stop requests, end). Each line goes out in one write on an O_APPEND
// descriptor, so lines of concurrent writers never interleave.
//
// Thread-safety: append may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fakefm {

class CallLog {
 public:
  CallLog() = default;
  ~CallLog();
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;

  // 0 or the errno of the open; an empty path logs nothing.
  int open(const std::string& path);
  void append(uint32_t connection, std::string_view event);

 private:
  int fd_ = -1;
};

}  // namespace fakefm
