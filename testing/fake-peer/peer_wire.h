// The peer protocol as the scripted peer writes and reads it, coded here from the protocol's
// tables and not shared with the service, so that a fault in the service's codec is not
// mirrored on this side.
//
//  - Header (32 bytes, little-endian): 0 type, 1 zero, 2 u16 flags, 4 u32 payload length,
//    8 ContentId, 24 u64 argument (types 1 and 3: two u32 halves).
//  - checksumList(container): {u32 size, u32 C, CRC-32C of each chunk without the final
//    inversion}; C = ceil(size / 256) rounded up to 4096, at most size; n = size / C, the last
//    chunk takes the rest; empty below 64 bytes.
//  - rc4(key, data): RC4 from a fresh key schedule, both indexes at 0.
//  - unpackRange(payload, out): the compressed run form {u32 raw, u32 packed, zlib stream}
//    inflated; false when it is not one.
//  - forgeContainer(container, out): the container of the same image with one header byte
//    outside the ContentId changed (its ContentId bytes stay, the image's digest no longer
//    matches them); the container's own CRC is made right again. False when it is no container.
//
// Thread-safety: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fakepeer {

using Id = std::array<uint8_t, 16>;

struct Header {
  uint8_t type = 0;
  uint8_t zero = 0;
  uint16_t flags = 0;
  uint32_t length = 0;
  Id id{};
  uint64_t argument = 0;
};

void encodeHeader(const Header& h, uint8_t out[32]);
Header decodeHeader(const uint8_t in[32]);
uint64_t halves(uint32_t low, uint32_t high);

bool parseId(const std::string& hex, Id& out);
std::string idText(const Id& id);

std::vector<uint8_t> checksumList(const std::vector<uint8_t>& container);
uint32_t chunkCrc(const uint8_t* data, size_t size);
void rc4(const std::string& key, uint8_t* data, size_t size);
bool unpackRange(const std::vector<uint8_t>& payload, std::vector<uint8_t>& out);
std::vector<uint8_t> packRange(const std::vector<uint8_t>& raw);
bool forgeContainer(const std::vector<uint8_t>& container, std::vector<uint8_t>& out);

}  // namespace fakepeer
