// TaskMessageLog: the lines the administrator sees in the log list of the downloading page. The
// manager, the tasks and their engine-folder helpers, the compare slot and the page itself
// append short messages; the page's refresh thread takes all collected lines on each pass.
//
// Contract:
//  - Append(text) passes the worker gate (thread_ex.h: an abandoned download thread adds no
//    line and unwinds), reads the local time of the download clock and appends
//    "YYYY-MM-DD hh:mm:ss   text" (three blanks). Texts are UTF-8.
//  - TakeAll() hands over every line appended since the last take, oldest first, and leaves the
//    log empty. The list has no bound of its own: the page takes it every pass.
//  - Instance() is created on first use and never destroyed, so a thread abandoned at exit can
//    still reach it.
//
// Thread-safety: every member may be called from any thread. The time is read and the line
// formatted before the lock is taken, so lines of different threads may land slightly out of
// time order; the lines of one thread keep their order.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kcore {

class TaskMessageLog {
 public:
  static TaskMessageLog& Instance();

  void Append(std::string_view text);
  std::vector<std::string> TakeAll();

  // The display line of a text at a time (seconds since 1970), in local time.
  static std::string FormatLine(int64_t when, std::string_view text);

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace kcore
