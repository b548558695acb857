// The "is a game updating" query (message 1135) as it travels between processes: one datagram
// each way, little-endian.
//
//   request, 16 bytes: u32 1135, u32 target (0: the UI thread, 1: the main window),
//                      u64 requester id (the asker's own number; not used for addressing)
//   reply,   16 bytes: u32 1135, u32 wParam 0, i64 lParam (1 while a download task runs, else 0)
//
// Contract: ParseUpdatingRequest accepts exactly 16 bytes with message 1135 and target 0 or 1;
// anything else gives nullopt. ParseUpdatingReply likewise accepts exactly 16 bytes with 1135.
// Encode* write the 16 bytes.
//
// Thread-safety: pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestrix {

inline constexpr uint32_t kQueryUpdatingMessage = 1135;
inline constexpr size_t kUpdatingMessageSize = 16;

enum class UpdatingTarget : uint32_t { Thread = 0, Window = 1 };

struct UpdatingRequest {
  UpdatingTarget target = UpdatingTarget::Thread;
  uint64_t requester = 0;
};

struct UpdatingReply {
  uint32_t wParam = 0;
  int64_t lParam = 0;
};

using UpdatingMessage = std::array<uint8_t, kUpdatingMessageSize>;

std::optional<UpdatingRequest> ParseUpdatingRequest(const uint8_t* data, size_t size);
std::optional<UpdatingReply> ParseUpdatingReply(const uint8_t* data, size_t size);
UpdatingMessage EncodeUpdatingRequest(const UpdatingRequest& request);
UpdatingMessage EncodeUpdatingReply(const UpdatingReply& reply);

}  // namespace kestrix
