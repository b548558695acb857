// Cutting the bytes received on one connection into frames.
//
// Contract: CutGmFrames(buffer, serve) walks the buffer from its front while it holds at least
// 40 bytes. A declared total length below 40 drops every buffered byte. A length beyond the
// buffered bytes waits for more, except that one above 65,536 drops every buffered byte. A
// complete frame whose header is accepted and whose command is known goes to serve(frame,
// length); any other complete frame is passed over. The bytes of every frame dealt with are
// removed from the buffer, which therefore never holds more than 65,536 + one read.
//
// Thread-safety: a function over the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kestrix {

void CutGmFrames(std::vector<uint8_t>& buffer, const std::function<void(const uint8_t*, size_t)>& serve);

}  // namespace kestrix
