#include "swarmelcore/folder/range_payload.h"

#include <zlib.h>

#include <cstring>

#include "platform/win_error.h"
#include "swarmelcore/image/torrent_format.h"

using swarmel::load_u32;
using swarmel::store_u32;

uint32_t pack_range_payload(block_pool& pool, const void* raw, uint64_t length, packed_buffer* out) {
  const uint64_t room = compressBound(static_cast<uLong>(length));
  uint32_t size_class = 0;
  auto* buffer = static_cast<uint8_t*>(pool.alloc(room + kPayloadHeaderBytes, &size_class));
  if (buffer == nullptr) return platform::kErrorOutOfMemory;
  uLongf packed = static_cast<uLongf>(room);
  if (compress2(buffer + kPayloadHeaderBytes, &packed, static_cast<const Bytef*>(raw), static_cast<uLong>(length),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    pool.free(buffer, size_class);
    return platform::kErrorOutOfMemory;  // with room for the bound only memory can fail
  }
  store_u32(buffer, static_cast<uint32_t>(length));
  store_u32(buffer + 4, static_cast<uint32_t>(packed));
  *out = {buffer, size_class, packed + kPayloadHeaderBytes};
  return 0;
}

uint32_t unpack_range_payload(block_pool& pool, const void* payload, uint64_t payload_length, uint64_t expected,
                              packed_buffer* out) {
  const auto* in = static_cast<const uint8_t*>(payload);
  if (payload_length < kPayloadHeaderBytes) return platform::kErrorInvalidData;
  const uint64_t raw = load_u32(in), packed = load_u32(in + 4);
  if (raw != expected || packed + kPayloadHeaderBytes > payload_length) return platform::kErrorInvalidData;
  uint32_t size_class = 0;
  auto* buffer = static_cast<uint8_t*>(pool.alloc(expected, &size_class));
  if (buffer == nullptr) return platform::kErrorOutOfMemory;
  uLongf produced = static_cast<uLongf>(expected);
  uLong consumed = static_cast<uLong>(packed);
  const int rc = uncompress2(buffer, &produced, in + kPayloadHeaderBytes, &consumed);
  // The buffer full while the stream still has bytes: it makes more than the range.
  const bool longer = rc == Z_BUF_ERROR && consumed < packed;
  if (rc == Z_MEM_ERROR || longer) {
    pool.free(buffer, size_class);
    return rc == Z_MEM_ERROR ? platform::kErrorOutOfMemory : platform::kErrorInvalidData;
  }
  // A damaged or short stream is not refused here: the sector check names the first sector it
  // spoilt, which the service holds against the peer. Nothing of an earlier use of the buffer
  // may take part in that check.
  if (produced < expected) std::memset(buffer + produced, 0, expected - produced);
  *out = {buffer, size_class, expected};
  return 0;
}
