// The call channel under the stub: one request, one answer, both as serialised messages.
//
// SocketChannel is one connection to a listening server:
//  - connect(socketPath, out): connects and exchanges the hello. 0; kRpcSServerUnavailable when
//    nobody listens there (no socket, or refused); kEAccessDenied when the server refuses this
//    user; kRpcEDisconnected when the hello fails, is malformed or names another protocol version.
//  - transact(call, reply, block): one frame out, one reply frame (message and block together at
//    most kMaxReplyBytes) back, the block allocated as frame_io's readReply says. A failure
//    breaks the channel for good: this and every later transact return kRpcEDisconnected (the
//    caller makes a new connection).
//
// Thread-safety: a channel carries one call at a time; the stub serialises its callers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "swarmelrpc/frame_io.h"
#include "swarmelrpc/hresult.h"

namespace swarmelrpc {

inline constexpr uint32_t kHelloMagic = 0x50525753;  // "SWRP" as little-endian bytes
inline constexpr uint32_t kProtocolVersion = 2;  // 2: replies carry their block beside the message

class Channel {
 public:
  virtual ~Channel() = default;
  virtual HRESULT transact(const std::string& call, std::string& reply, ReplyBlock& block) = 0;
};

class SocketChannel final : public Channel {
 public:
  static HRESULT connect(const std::string& socketPath, std::unique_ptr<SocketChannel>& out);
  ~SocketChannel() override;
  SocketChannel(const SocketChannel&) = delete;
  SocketChannel& operator=(const SocketChannel&) = delete;

  HRESULT transact(const std::string& call, std::string& reply, ReplyBlock& block) override;

 private:
  explicit SocketChannel(int fd) : fd_(fd) {}
  void breakOff();

  int fd_;
};

}  // namespace swarmelrpc
