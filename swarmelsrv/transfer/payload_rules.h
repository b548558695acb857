// Checks on payloads of the peer protocol.
//
//  - bitmapBytes(sectors): the size of a sector bitmap reply the server fills, (sectors + 88) / 8.
//  - sectorPresent(bitmap, bytes, i): bit (i mod 8) of byte (i / 8), least significant first; a
//    sector beyond the bitmap counts as absent. clearSector clears such a bit (no-op beyond it).
//  - rangePayloadLongEnough: a sector-run payload in compressed form {u32 raw, u32 packed, zlib
//    stream} must be at least 9 bytes and at least the packed length stored at its offset 4;
//    a plain one at least the range's byte length.
//
// Thread-safety: pure functions on caller-owned buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace swarmelsrv {

uint64_t bitmapBytes(uint64_t sectorCount);
bool sectorPresent(const uint8_t* bitmap, size_t bytes, uint64_t sector);
void clearSector(uint8_t* bitmap, size_t bytes, uint64_t sector);
bool rangePayloadLongEnough(const uint8_t* payload, uint32_t received, bool compressed, uint32_t rangeBytes);

}  // namespace swarmelsrv
