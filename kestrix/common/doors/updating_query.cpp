/*
 * Converts the query's 16-byte datagrams to structs and back at fixed offsets: u32 at 0, u32 at 4,
 * u64 at 8. Both parsers apply the same size and message test, so a request also passes
 * ParseUpdatingReply; the caller must know which direction it reads.
 */
#include "kestrix/common/doors/updating_query.h"

#include "platform/little_endian.h"

namespace kestrix {

std::optional<UpdatingRequest> ParseUpdatingRequest(const uint8_t* data, size_t size) {
  // The size test must stay first: || stops there, so a short datagram is never read.
  if (size != kUpdatingMessageSize || platform::loadU32(data) != kQueryUpdatingMessage) return std::nullopt;
  const uint32_t target = platform::loadU32(data + 4);
  // Window (1) is the highest enumerator, so a target of 2 is refused before the cast.
  if (target > static_cast<uint32_t>(UpdatingTarget::Window)) return std::nullopt;
  return UpdatingRequest{static_cast<UpdatingTarget>(target), platform::loadU64(data + 8)};
}

std::optional<UpdatingReply> ParseUpdatingReply(const uint8_t* data, size_t size) {
  if (size != kUpdatingMessageSize || platform::loadU32(data) != kQueryUpdatingMessage) return std::nullopt;
  return UpdatingReply{platform::loadU32(data + 4), static_cast<int64_t>(platform::loadU64(data + 8))};
}

UpdatingMessage EncodeUpdatingRequest(const UpdatingRequest& request) {
  UpdatingMessage m{};
  platform::storeU32(m.data(), kQueryUpdatingMessage);
  platform::storeU32(m.data() + 4, static_cast<uint32_t>(request.target));
  platform::storeU64(m.data() + 8, request.requester);
  return m;
}

UpdatingMessage EncodeUpdatingReply(const UpdatingReply& reply) {
  UpdatingMessage m{};
  platform::storeU32(m.data(), kQueryUpdatingMessage);
  platform::storeU32(m.data() + 4, reply.wParam);
  platform::storeU64(m.data() + 8, static_cast<uint64_t>(reply.lParam));
  return m;
}

}  // namespace kestrix
