// Frames of the folder-manager RPC on a connected stream socket.
//
// A frame is a u32 little-endian byte length, then that many bytes (a serialised message). A
// reply frame adds a trailer: a u32 little-endian block length, then the block's raw bytes; the
// length kNoBlock stands for a null block and has no bytes. The block is the reply's [out] BSTR,
// sent from the block the server built and received straight into the block the client hands
// out, so large folder lists are not copied through the message.
//
// Contract:
//  - readFrame(fd, maxBytes, out): kOk with the payload in out; kClosed when the peer closed the
//    connection before a frame began; kTooLong when the length exceeds maxBytes (nothing more
//    is read: the caller closes the connection, the stream cannot be resynchronised); kBroken on
//    an end or error inside a frame. The length is checked before anything is allocated.
//  - readReply(fd, maxBytes, message, block): a reply frame; message and block together at most
//    maxBytes (kTooLong otherwise, checked before each allocation). The block is allocated with
//    at least block.minBytes bytes, its prefix saying how many arrived; block.bstr stays null for
//    kNoBlock. kBroken also when the block cannot be allocated. It may read past the reply's
//    length (a short reply takes one recv): the stream holds nothing after a reply but what
//    answers a later call, so no other frame may follow it unasked.
//  - writeFrame(fd, payload) / writeReply(fd, message, block): the whole frame or false (errno
//    kept); never raises SIGPIPE. writeReply sends the block's bytes up to its prefix.
// All retry on EINTR and block otherwise.
//
// Thread-safety: one reader and one writer per descriptor at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bstr.h"

namespace swarmelrpc {

inline constexpr uint32_t kMaxCallBytes = 64 * 1024;
inline constexpr uint32_t kMaxReplyBytes = 256u * 1024 * 1024;
inline constexpr uint32_t kNoBlock = 0xFFFFFFFFu;

enum class FrameResult { kOk, kClosed, kTooLong, kBroken };

struct ReplyBlock {
  uint32_t minBytes = 0;    // what the receiver allocates at least
  platform::BstrPtr bstr;   // null: the reply carried no block
};

FrameResult readFrame(int fd, uint32_t maxBytes, std::string& out);
FrameResult readReply(int fd, uint32_t maxBytes, std::string& message, ReplyBlock& block);
bool writeFrame(int fd, std::string_view payload);
bool writeReply(int fd, std::string_view message, const char16_t* block);

}  // namespace swarmelrpc
