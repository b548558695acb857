// Frames of the folder-manager RPC on a connected stream socket: a u32 little-endian byte length,
// then that many bytes.
//
// Contract:
//  - readFrame(fd, maxBytes, out): kOk with the payload in out; kClosed when the peer closed the
//    connection before a frame began; kTooLong when the length exceeds maxBytes (nothing more
//    is read: the caller closes the connection, the stream cannot be resynchronised); kBroken on
//    an end or error inside a frame. The length is checked before anything is allocated.
//  - writeFrame(fd, payload): the whole frame or false (errno kept); never raises SIGPIPE.
// Both retry on EINTR and block otherwise.
//
// Thread-safety: one reader and one writer per descriptor at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace swarmelrpc {

inline constexpr uint32_t kMaxCallBytes = 64 * 1024;
inline constexpr uint32_t kMaxReplyBytes = 256u * 1024 * 1024;

enum class FrameResult { kOk, kClosed, kTooLong, kBroken };

FrameResult readFrame(int fd, uint32_t maxBytes, std::string& out);
bool writeFrame(int fd, std::string_view payload);

}  // namespace swarmelrpc
