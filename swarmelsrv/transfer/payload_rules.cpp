/*
 * Stateless arithmetic on peer payloads; the two bit functions share one numbering, so a sector
 * that was cleared afterwards reads as absent.
 */
#include "swarmelsrv/transfer/payload_rules.h"

#include "platform/little_endian.h"

namespace swarmelsrv {

uint64_t bitmapBytes(uint64_t sectorCount) { return (sectorCount + 88) / 8; }

// Sector 10 is bit 2 of byte 1; the bounds test comes first, so that byte is read only if it
// exists.
bool sectorPresent(const uint8_t* bitmap, size_t bytes, uint64_t sector) {
  return sector / 8 < bytes && (bitmap[sector / 8] >> (sector % 8) & 1) != 0;
}

void clearSector(uint8_t* bitmap, size_t bytes, uint64_t sector) {
  if (sector / 8 < bytes) bitmap[sector / 8] &= static_cast<uint8_t>(~(1u << (sector % 8)));
}

// The 9-byte test must stay first: it guarantees that the four bytes loaded at offset 4 were
// received.
bool rangePayloadLongEnough(const uint8_t* payload, uint32_t received, bool compressed, uint32_t rangeBytes) {
  if (!compressed) return received >= rangeBytes;
  return received >= 9 && received >= platform::loadU32(payload + 4);
}

}  // namespace swarmelsrv
