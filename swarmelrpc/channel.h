// The call channel under the stub: one request, one answer, both as serialised messages.
//
// SocketChannel is one connection to a listening server:
//  - connect(socketPath, out): connects and exchanges the hello. 0; kRpcSServerUnavailable when
//    nobody listens there (no socket, or refused); kEAccessDenied when the server refuses this
//    user; kRpcEDisconnected when the hello fails or is malformed.
//  - transact(call, reply): one frame out, one frame (at most kMaxReplyBytes) back. A failure
//    breaks the channel for good: this and every later transact return kRpcEDisconnected (the
//    caller makes a new connection).
//
// Thread-safety: a channel carries one call at a time; the stub serialises its callers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "swarmelrpc/hresult.h"

namespace swarmelrpc {

inline constexpr uint32_t kHelloMagic = 0x50525753;  // "SWRP" as little-endian bytes
inline constexpr uint32_t kProtocolVersion = 1;

class Channel {
 public:
  virtual ~Channel() = default;
  virtual HRESULT transact(const std::string& call, std::string& reply) = 0;
};

class SocketChannel final : public Channel {
 public:
  static HRESULT connect(const std::string& socketPath, std::unique_ptr<SocketChannel>& out);
  ~SocketChannel() override;
  SocketChannel(const SocketChannel&) = delete;
  SocketChannel& operator=(const SocketChannel&) = delete;

  HRESULT transact(const std::string& call, std::string& reply) override;

 private:
  explicit SocketChannel(int fd) : fd_(fd) {}
  void breakOff();

  int fd_;
};

}  // namespace swarmelrpc
