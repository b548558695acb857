// Bytes (digests, keys, blobs) as the commands print them: two lower-case hex digits a byte.
// Thread-safety: pure function.
#pragma once

#include <string>

#include <fmt/format.h>

template <typename Bytes>
std::string hexText(const Bytes& bytes) {
  return fmt::format("{:02x}", fmt::join(bytes, ""));
}
