/*
 * Collects formatted lines in a locked vector until a reader takes them all. Append does its gate
 * check and formatting first, so lock_ covers only the push.
 */
#include "kestrix/download/base/task_message_log.h"

#include <fmt/format.h>

#include <ctime>

#include "kestrix/download/base/clock.h"
#include "kestrix/download/base/thread_ex.h"

namespace kcore {

TaskMessageLog& TaskMessageLog::Instance() {
  static TaskMessageLog* log = new TaskMessageLog;
  return *log;
}

std::string TaskMessageLog::FormatLine(int64_t when, std::string_view text) {
  const std::time_t t = std::time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  // tm counts years from 1900 and months from 0, hence the two additions.
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}   {:s}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, text);
}

void TaskMessageLog::Append(std::string_view text) {
  ThreadEx::PassGate();
  std::string line = FormatLine(NowSeconds(), text);
  std::lock_guard<std::mutex> lock(lock_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> TaskMessageLog::TakeAll() {
  std::vector<std::string> out;
  std::lock_guard<std::mutex> lock(lock_);
  // Swapping with an empty vector keeps the lock short, as no string is copied.
  out.swap(lines_);
  return out;
}

}  // namespace kcore
