/*
 * Ranks and matches raw sector records by length and by the repeating pattern or the MD5 they
 * carry. The two answers can differ: compare_sectors keeps a pattern and an MD5 sector apart even
 * when their data is the same, while sector_matches expands the pattern and hashes it. A search by
 * the order can therefore pass over a sector that sector_matches would accept.
 */
#include "swarmelcore/update/update_orders.h"

#include <cstring>

#include "enginecommon/md5.h"
#include "swarmelcore/image/torrent_format.h"

namespace swarmel {
namespace {

uint32_t length_of(const uint8_t* r) { return load_u32(r + sector_rec::kLengthWord) & sector_rec::kLengthMask; }

// The period must not be 0, or the loop would not advance; sector_matches passes the record with
// the non-zero period first. With period 3 and length 8, whole copies go to 0 and 3, then 2 bytes
// fill 6 and 7.
bool pattern_has_md5(const uint8_t* pattern_rec, const uint8_t* md5_rec, uint32_t len) {
  const uint32_t period = pattern_rec[sector_rec::kPeriod];
  uint8_t data[kSectorBytes];
  uint32_t pos = 0;
  for (; pos + period <= len; pos += period) std::memcpy(data + pos, pattern_rec, period);
  std::memcpy(data + pos, pattern_rec, len - pos);
  uint8_t digest[16];
  md5_digest(data, len, digest);
  return std::memcmp(digest, md5_rec + sector_rec::kSignature, 16) == 0;
}

}  // namespace

int compare_sectors(const uint8_t* a, const uint8_t* b) {
  const uint32_t la = length_of(a), lb = length_of(b);
  if (la != lb) return la < lb ? -1 : 1;
  const uint8_t pa = a[sector_rec::kPeriod], pb = b[sector_rec::kPeriod];
  if ((pa != 0) != (pb != 0)) return pa != 0 ? -1 : 1;
  if (pa != 0) {
    if (pa != pb) return pa < pb ? -1 : 1;
    const int c = std::memcmp(a, b, pa);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  for (uint32_t at : {0u, 8u}) {
    const uint64_t x = load_u64(a + at), y = load_u64(b + at);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

int compare_file_content(const uint8_t* sectors_a, uint64_t size_a, const uint8_t* sectors_b, uint64_t size_b) {
  if (size_a != size_b) return size_a < size_b ? -1 : 1;
  // Equal sizes give both sides the same sector count, so n bounds both arrays.
  const uint64_t n = sectors_for_size(size_a);
  for (uint64_t i = 0; i < n; ++i) {
    if (int c = compare_sectors(sectors_a + i * kSectorRecordSize, sectors_b + i * kSectorRecordSize)) return c;
  }
  return 0;
}

bool sector_matches(const uint8_t* old_sector, const uint8_t* new_sector) {
  const uint32_t len = length_of(new_sector);
  if (len != length_of(old_sector)) return false;
  if (len == 0) return true;
  const uint8_t po = old_sector[sector_rec::kPeriod], pn = new_sector[sector_rec::kPeriod];
  if (po != 0 && pn != 0) return po == pn && std::memcmp(old_sector, new_sector, po) == 0;
  if (po == 0 && pn == 0) return std::memcmp(old_sector, new_sector, 16) == 0;
  return po != 0 ? pattern_has_md5(old_sector, new_sector, len) : pattern_has_md5(new_sector, old_sector, len);
}

}  // namespace swarmel
