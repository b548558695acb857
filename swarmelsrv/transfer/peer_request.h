// The 32-byte record of the peer protocol, the same for a request and for a reply header
// (little-endian):
//   0 u8 type (0, 1, 2, 3 or 123) | 1 u8 0 | 2 u16 flags | 4 u32 payload length |
//   8 16-byte ContentId | 24 u64 argument (types 1 and 3: u32 at 24, u32 at 28)
//
// checkRequest (server side, on what a 32-byte receive brought):
//   fewer than 8 bytes -> kDisconnected; 8..31 bytes, a non-zero length or any other type ->
//   kBadRequest; else kOk.
// checkReplyHeader (downloader side):
//   fewer than 32 bytes -> kDisconnected; a ContentId other than the listed folder's (when the
//   connection lists it) -> kContentIdInconsistent; a type other than 1, 2, 3, 123 ->
//   kUnknownResponse, and so is a reply of another type than the outstanding request's; a
//   payload longer than the outstanding request may bring
//   (maxReplyPayload) -> kPayloadTooLarge; else kOk.
// maxReplyPayload bounds what the downloader receives: type 1 the chunk length it asked, type 2
// and type 3 the buffer it prepared (bitmap of its own image, prepared range), type 123 a full
// checksum list (8 + 4 x 256), type 0 nothing.
//
// Thread-safety: pure functions on caller-owned buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace swarmelsrv {

using ContentId = std::array<uint8_t, 16>;

inline constexpr size_t kPeerRequestBytes = 32;
inline constexpr uint16_t kPeerVirtualPort = 23107;

enum PeerRequestType : uint8_t {
  kTypeTorrentSize = 0,
  kTypeTorrentChunk = 1,
  kTypeSectorBitmap = 2,
  kTypeSectorRun = 3,
  kTypeChecksumList = 123,
};

inline constexpr uint16_t kFlagCompressed = 0x0001;
inline constexpr uint16_t kFlagEnciphered = 0x0100;

struct PeerRequest {
  uint8_t type = 0;
  uint8_t zero = 0;
  uint16_t flags = 0;
  uint32_t length = 0;
  ContentId contentId{};
  uint64_t argument = 0;

  // The two u32 halves of the argument: offset and length (type 1), first and last sector (3).
  uint32_t argumentLow() const { return static_cast<uint32_t>(argument); }
  uint32_t argumentHigh() const { return static_cast<uint32_t>(argument >> 32); }
  void setArguments(uint32_t low, uint32_t high) { argument = (static_cast<uint64_t>(high) << 32) | low; }
};

void encodePeerRequest(const PeerRequest& request, uint8_t out[kPeerRequestBytes]);
PeerRequest decodePeerRequest(const uint8_t data[kPeerRequestBytes]);

enum class RequestCheck { kOk, kDisconnected, kBadRequest };
RequestCheck checkRequest(const uint8_t* data, size_t received, PeerRequest& out);

enum class ReplyCheck { kOk, kDisconnected, kContentIdInconsistent, kUnknownResponse, kPayloadTooLarge };
uint32_t maxReplyPayload(const PeerRequest& request, uint32_t preparedBytes);
ReplyCheck checkReplyHeader(const uint8_t* data, size_t received, const PeerRequest& outstanding,
                            const ContentId* listedFolder, uint32_t preparedBytes, PeerRequest& out);

}  // namespace swarmelsrv
