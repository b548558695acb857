// UTF-16LE log file of an engine deliverable.
//
// Contract:
//  - open(path) creates the file anew, writes the byte-order mark FF FE and sets the level
//    limit (5) and the wrap size (5,517,840). When the file cannot be created, or the mark
//    cannot be written, the log stays closed, open returns false and *error (when given)
//    holds the Win32 code; every line written to a closed log is dropped without notice.
//  - printf(level, fmt, ...) appends one line when level <= level limit: a 19-character local
//    time prefix "YYMMDD.hhmmss.mmm> " followed by the message. The format is a narrow printf
//    format; "%s" takes UTF-8 text, and the result is written as UTF-16LE. No line end is
//    added: callers put "\r\n" in the format.
//  - A message longer than 444 UTF-16 units does not fit the 464-unit line: only the first 18
//    characters of the prefix are written for it.
//  - Before each line the write position advances by the previous line's size; when it then
//    exceeds the wrap size it returns to 2 (just behind the mark). Older bytes past the new
//    position stay in the file.
//  - A failed write closes the log.
//  - log_printf(level, fmt, ...) writes to library_log(), the one log of the deliverable that
//    this code is compiled into.
//
// Thread-safety: all members may be called from any thread; lines never interleave.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

class log_writer {
 public:
  static constexpr uint32_t kDefaultLevelLimit = 5;
  static constexpr uint32_t kDefaultWrapSize = 5517840;  // 0x543210
  static constexpr size_t kLineUnits = 464;              // including the terminator
  static constexpr size_t kPrefixUnits = 19;

  log_writer() = default;
  ~log_writer();
  log_writer(const log_writer&) = delete;
  log_writer& operator=(const log_writer&) = delete;

  bool open(const std::string& path, uint32_t* error = nullptr);
  void close();
  bool is_open() const;

  void set_level_limit(uint32_t limit);
  void set_wrap_size(uint32_t size);

  void printf(uint32_t level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void vprintf(uint32_t level, const char* fmt, va_list args) __attribute__((format(printf, 3, 0)));

 private:
  mutable std::mutex mutex_;
  int fd_ = -1;
  uint32_t level_limit_ = kDefaultLevelLimit;
  uint32_t wrap_size_ = kDefaultWrapSize;
  uint64_t position_ = 0;
  uint64_t last_bytes_ = 0;
};

log_writer& library_log();

void log_printf(uint32_t level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
