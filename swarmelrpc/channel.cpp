/*
 * Opens a Unix stream socket, swaps one hello frame each way to settle the protocol version, then
 * carries calls as one frame out and one reply back. The descriptor doubles as the channel's
 * state: a failed write or read closes it and leaves -1, which later calls test before touching
 * the socket.
 */
#include "swarmelrpc/channel.h"

#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win_error.h"
#include "swarmelrpc/frame_io.h"
#include "swarmelrpc/rpc.pb.h"

namespace swarmelrpc {

HRESULT SocketChannel::connect(const std::string& socketPath, std::unique_ptr<SocketChannel>& out) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The size must leave a byte for the NUL: with Linux's 108-byte sun_path, 107 characters pass
  // and 108 are refused.
  if (socketPath.size() >= sizeof addr.sun_path) return kRpcSServerUnavailable;
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return hresultFromWin32(platform::errnoToWin32(errno));
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return err == EACCES || err == EPERM ? kEAccessDenied : kRpcSServerUnavailable;
  }
  // From here ch owns fd, so every early return closes it.
  std::unique_ptr<SocketChannel> ch(new SocketChannel(fd));
  wire::Hello hello;
  hello.set_magic(kHelloMagic);
  hello.set_version(kProtocolVersion);
  std::string answer;
  wire::HelloReply reply;
  // The version counts only when hr is 0, so a refusal from a server of another version still
  // reaches the caller.
  if (!writeFrame(fd, hello.SerializeAsString()) || readFrame(fd, kMaxCallBytes, answer) != FrameResult::kOk ||
      !reply.ParseFromString(answer) || reply.magic() != kHelloMagic ||
      (reply.hr() == 0 && reply.version() != kProtocolVersion)) {
    spdlog::warn("rpc {}: no valid hello from the server", socketPath);
    return kRpcEDisconnected;
  }
  if (reply.hr() != 0) return reply.hr() < 0 ? reply.hr() : kEFail;
  out = std::move(ch);
  return kSOk;
}

SocketChannel::~SocketChannel() { breakOff(); }

void SocketChannel::breakOff() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

HRESULT SocketChannel::transact(const std::string& call, std::string& reply, ReplyBlock& block) {
  if (fd_ < 0) return kRpcEDisconnected;
  if (!writeFrame(fd_, call)) {
    breakOff();
    return kRpcEDisconnected;
  }
  const FrameResult r = readReply(fd_, kMaxReplyBytes, reply, block);
  // After a partial or overlong reply, leftover bytes could pass for the next call's answer.
  if (r != FrameResult::kOk) {
    if (r == FrameResult::kTooLong) spdlog::warn("rpc: reply longer than {} bytes, connection dropped", kMaxReplyBytes);
    breakOff();
    return kRpcEDisconnected;
  }
  return kSOk;
}

}  // namespace swarmelrpc
