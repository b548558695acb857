#include "swarmelrpc/frame_io.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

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

bool writeFrame(int fd, std::string_view payload) {
  uint8_t head[4];
  platform::storeU32(head, static_cast<uint32_t>(payload.size()));
  iovec iov[2] = {{head, 4}, {const_cast<char*>(payload.data()), payload.size()}};
  size_t skip = 0;
  const size_t total = 4 + payload.size();
  while (skip < total) {
    iovec cur[2];
    int count = 0;
    size_t s = skip;
    for (auto& v : iov) {
      if (s >= v.iov_len) {
        s -= v.iov_len;
        continue;
      }
      cur[count++] = {static_cast<char*>(v.iov_base) + s, v.iov_len - s};
      s = 0;
    }
    msghdr msg{};
    msg.msg_iov = cur;
    msg.msg_iovlen = static_cast<size_t>(count);
    const ssize_t w = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    skip += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace swarmelrpc
