#include "swarmelrpc/frame_io.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/little_endian.h"

namespace swarmelrpc {
namespace {

// Reads exactly n bytes: n on success, 0..n-1 when the stream ended early, -1 on error.
ssize_t readAll(int fd, char* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, p + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// Reads a reply through a small buffer, so that a short reply (its length, message, trailer and a
// small block) takes one recv; what a part needs beyond the buffer is received straight into it.
// The peer sends nothing after the reply before the next call, so reading ahead takes nothing
// that belongs to a later frame.
class ReplyReader {
 public:
  explicit ReplyReader(int fd) : fd_(fd) {}
  // As readAll: n on success, 0..n-1 when the stream ended early, -1 on error.
  ssize_t take(char* p, size_t n) {
    size_t got = std::min(n, end_ - pos_);
    std::memcpy(p, buf_ + pos_, got);
    pos_ += got;
    if (got == n) return static_cast<ssize_t>(n);
    if (n - got >= sizeof buf_) {
      const ssize_t r = readAll(fd_, p + got, n - got);
      return r < 0 ? -1 : static_cast<ssize_t>(got) + r;
    }
    while (got < n) {
      const ssize_t r = ::recv(fd_, buf_, sizeof buf_, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return -1;
      if (r == 0) break;
      end_ = static_cast<size_t>(r);
      pos_ = std::min(n - got, end_);
      std::memcpy(p + got, buf_, pos_);
      got += pos_;
    }
    return static_cast<ssize_t>(got);
  }

 private:
  int fd_;
  char buf_[512];
  size_t pos_ = 0, end_ = 0;
};

// Sends every part in order; a short send resumes where it stopped.
bool writeAll(int fd, iovec* parts, size_t count) {
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += parts[i].iov_len;
  size_t skip = 0;
  while (skip < total) {
    iovec cur[4];
    size_t n = 0;
    size_t s = skip;
    for (size_t i = 0; i < count; ++i) {
      if (s >= parts[i].iov_len) {
        s -= parts[i].iov_len;
        continue;
      }
      cur[n++] = {static_cast<char*>(parts[i].iov_base) + s, parts[i].iov_len - s};
      s = 0;
    }
    msghdr msg{};
    msg.msg_iov = cur;
    msg.msg_iovlen = n;
    const ssize_t w = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    skip += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

FrameResult readFrame(int fd, uint32_t maxBytes, std::string& out) {
  char head[4];
  const ssize_t h = readAll(fd, head, 4);
  if (h == 0) return FrameResult::kClosed;
  if (h != 4) return FrameResult::kBroken;
  const uint32_t n = platform::loadU32(reinterpret_cast<const uint8_t*>(head));
  if (n > maxBytes) return FrameResult::kTooLong;
  out.resize(n);
  if (n && readAll(fd, out.data(), n) != static_cast<ssize_t>(n)) return FrameResult::kBroken;
  return FrameResult::kOk;
}

FrameResult readReply(int fd, uint32_t maxBytes, std::string& message, ReplyBlock& block) {
  block.bstr.reset();
  ReplyReader in(fd);
  uint8_t head[4];
  const ssize_t h = in.take(reinterpret_cast<char*>(head), 4);
  if (h == 0) return FrameResult::kClosed;
  if (h != 4) return FrameResult::kBroken;
  const uint32_t m = platform::loadU32(head);
  if (m > maxBytes) return FrameResult::kTooLong;
  message.resize(m);
  if (m && in.take(message.data(), m) != static_cast<ssize_t>(m)) return FrameResult::kBroken;
  if (in.take(reinterpret_cast<char*>(head), 4) != 4) return FrameResult::kBroken;
  const uint32_t n = platform::loadU32(head);
  if (n == kNoBlock) return FrameResult::kOk;
  if (n > maxBytes - message.size()) return FrameResult::kTooLong;
  platform::BstrPtr b(platform::sysAllocStringForFill(n < block.minBytes ? block.minBytes : n, n));
  if (!b) return FrameResult::kBroken;
  if (n && in.take(reinterpret_cast<char*>(b.get()), n) != static_cast<ssize_t>(n)) return FrameResult::kBroken;
  platform::setSysStringByteLen(b.get(), n);
  block.bstr = std::move(b);
  return FrameResult::kOk;
}

bool writeFrame(int fd, std::string_view payload) {
  uint8_t head[4];
  platform::storeU32(head, static_cast<uint32_t>(payload.size()));
  iovec parts[2] = {{head, 4}, {const_cast<char*>(payload.data()), payload.size()}};
  return writeAll(fd, parts, 2);
}

bool writeReply(int fd, std::string_view message, const char16_t* block) {
  uint8_t head[4], blockHead[4];
  const uint32_t n = block ? platform::sysStringByteLen(block) : 0;
  platform::storeU32(head, static_cast<uint32_t>(message.size()));
  platform::storeU32(blockHead, block ? n : kNoBlock);
  iovec parts[4] = {{head, 4},
                    {const_cast<char*>(message.data()), message.size()},
                    {blockHead, 4},
                    {const_cast<char16_t*>(block), n}};
  return writeAll(fd, parts, block ? 4 : 3);
}

}  // namespace swarmelrpc
