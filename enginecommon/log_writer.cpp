/*
 * Formats each message outside the lock, then stamps, places and writes the line under it, so slow
 * formatting does not hold up other threads. position_ is where the latest write began and
 * last_bytes_ is its length; their sum is where the next line goes, unless it wraps. A descriptor
 * of -1 means closed.
 */
#include "enginecommon/log_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "enginecommon/positioned_io.h"
#include "platform/little_endian.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace {

constexpr size_t kMessageUnits = log_writer::kLineUnits - log_writer::kPrefixUnits - 1;

// Fills from the right, so short values get leading zeros and digits beyond width are lost: 7 in
// width 3 gives 007.
void put_digits(char16_t*& out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  }
  out += width;
}

// "YYMMDD.hhmmss.mmm> " in local time.
void format_prefix(char16_t* out) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  put_digits(out, static_cast<unsigned>(t.tm_year + 1900 - 2000) % 100, 2);
  put_digits(out, static_cast<unsigned>(t.tm_mon + 1), 2);
  put_digits(out, static_cast<unsigned>(t.tm_mday), 2);
  *out++ = u'.';
  put_digits(out, static_cast<unsigned>(t.tm_hour), 2);
  put_digits(out, static_cast<unsigned>(t.tm_min), 2);
  put_digits(out, static_cast<unsigned>(t.tm_sec), 2);
  *out++ = u'.';
  put_digits(out, static_cast<unsigned>(ts.tv_nsec / 1000000), 3);
  *out++ = u'>';
  *out++ = u' ';
}

}  // namespace

log_writer::~log_writer() { close(); }

bool log_writer::open(const std::string& path, uint32_t* error) {
  std::lock_guard<std::mutex> g(mutex_);
  if (fd_ >= 0) ::close(fd_);
  if (error) *error = 0;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    if (error) *error = platform::errnoToWin32ForPath(errno, path);
    return false;
  }
  // Both settings return to their defaults on each open, so a caller's own values must be set
  // afterwards.
  level_limit_ = kDefaultLevelLimit;
  wrap_size_ = kDefaultWrapSize;
  position_ = 0;
  static const unsigned char kMark[2] = {0xFF, 0xFE};
  if (uint32_t rc = write_at(fd_, kMark, sizeof kMark, 0)) {
    ::close(fd_);
    fd_ = -1;
    if (error) *error = rc;
    return false;
  }
  // With position_ at 0 and two bytes counted as written, the first line lands at offset 2.
  last_bytes_ = sizeof kMark;
  return true;
}

void log_writer::close() {
  std::lock_guard<std::mutex> g(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool log_writer::is_open() const {
  std::lock_guard<std::mutex> g(mutex_);
  return fd_ >= 0;
}

void log_writer::set_level_limit(uint32_t limit) {
  std::lock_guard<std::mutex> g(mutex_);
  level_limit_ = limit;
}

void log_writer::set_wrap_size(uint32_t size) {
  std::lock_guard<std::mutex> g(mutex_);
  wrap_size_ = size;
}

void log_writer::printf(uint32_t level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vprintf(level, fmt, args);
  va_end(args);
}

void log_writer::vprintf(uint32_t level, const char* fmt, va_list args) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (fd_ < 0 || level > level_limit_) return;
  }
  // Every UTF-16 unit takes at least one UTF-8 byte and at most four, so a message of more
  // than 4 x kMessageUnits bytes cannot fit and need not be formatted whole.
  char text[4 * kMessageUnits + 8];
  int n = std::vsnprintf(text, sizeof text, fmt, args);
  std::u16string message;
  bool fits = false;
  // vsnprintf returns the full length even when it cuts the text, so n at or above the buffer size
  // means too long, and a negative n is a formatting error. Both leave fits false.
  if (n >= 0 && static_cast<size_t>(n) < sizeof text) {
    message = platform::utf8ToUtf16(std::string_view(text, static_cast<size_t>(n)));
    fits = message.size() <= kMessageUnits;
  }

  char16_t line[kLineUnits];
  std::lock_guard<std::mutex> g(mutex_);
  // The lock was free during formatting, so another thread may have closed the log since the first
  // check.
  if (fd_ < 0) return;
  position_ += last_bytes_;
  last_bytes_ = 0;
  // Only the start is tested, so a line that begins at or just below the limit still runs past it.
  if (position_ > wrap_size_) position_ = 2;
  format_prefix(line);
  size_t units = kPrefixUnits - 1;
  if (fits) {
    message.copy(line + kPrefixUnits, message.size());
    units = kPrefixUnits + message.size();
  }
  uint8_t bytes[2 * kLineUnits];
  for (size_t i = 0; i < units; ++i) platform::storeU16(bytes + 2 * i, line[i]);
  // Closed in place because close() would lock mutex_ again, and that mutex is not recursive.
  if (write_at(fd_, bytes, 2 * units, position_) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // A five-unit message makes 24 units with its prefix, so the next line starts 48 bytes further
  // on.
  last_bytes_ = 2 * units;
}

log_writer& library_log() {
  static log_writer log;
  return log;
}

void log_printf(uint32_t level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  library_log().vprintf(level, fmt, args);
  va_end(args);
}
