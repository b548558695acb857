#include "swarmelcore/create/sector_signature.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "enginecommon/md5.h"
#include "swarmelcore/image/fingerprint_layout.h"
#include "swarmelcore/image/torrent_format.h"

namespace swarmel {
namespace {

constexpr uint32_t kUniformPeriod = 16;
constexpr uint32_t kPatternMaxPeriod = 36;
constexpr uint32_t kPatternCopy = 36;
// Sectors of this many distinct values or fewer travel compressed and are flagged few-valued.
constexpr uint32_t kFewValuesMaxRank = 3;
// Above this length a sector whose bytes are mostly among its 32 commonest values travels
// compressed too.
constexpr uint32_t kSkewMinLength = 1400;
constexpr uint32_t kSkewTopRanks = 32;
// zlib's output room for one sector, and for the window of a file's last sector.
constexpr uint32_t kSectorPackRoom = 1232;
constexpr uint32_t kWindowPackRoom = 34000;

// Byte histogram with the values ranked by count, then by last position, larger first. Only
// values that occur are ranked: rank r is ranked[r], packed as count << 24 | last << 8 | value so
// that one integer order is the rank order (last positions of distinct values never tie).
struct Histogram {
  uint32_t count[256];
  uint64_t ranked[256];
  uint32_t distinct = 0;

  void build(const uint8_t* data, uint32_t len) {
    // Eight interleaved tables keep consecutive increments of one value from waiting on each
    // other; a sector has at most 32,768 bytes, so 16-bit counters suffice.
    uint16_t part[8][256];
    std::memset(part, 0, sizeof part);
    uint32_t i = 0;
    for (; i + 8 <= len; i += 8) {
      uint64_t w = load_u64(data + i);
      ++part[0][w & 0xFF];
      ++part[1][(w >> 8) & 0xFF];
      ++part[2][(w >> 16) & 0xFF];
      ++part[3][(w >> 24) & 0xFF];
      ++part[4][(w >> 32) & 0xFF];
      ++part[5][(w >> 40) & 0xFF];
      ++part[6][(w >> 48) & 0xFF];
      ++part[7][w >> 56];
    }
    uint32_t tail[256] = {};
    for (; i < len; ++i) ++tail[data[i]];
    distinct = 0;
    for (int v = 0; v < 256; ++v) {
      count[v] = tail[v] + part[0][v] + part[1][v] + part[2][v] + part[3][v] + part[4][v] + part[5][v] +
                 part[6][v] + part[7][v];
      distinct += count[v] != 0;
    }
    // Last positions: walk back from the end until every value that occurs has been met.
    uint32_t last[256];
    bool seen[256] = {};
    uint32_t found = 0;
    for (uint32_t j = len; j-- > 0 && found < distinct;) {
      uint8_t v = data[j];
      if (!seen[v]) {
        seen[v] = true;
        last[v] = j;
        ++found;
      }
    }
    uint32_t d = 0;
    for (int v = 0; v < 256; ++v)
      if (count[v]) ranked[d++] = (uint64_t{count[v]} << 24) | (uint64_t{last[v]} << 8) | uint64_t(v);
    rank(d);
  }

  // Orders ranked[0..d). Readers use ranks 0, 1, k/2 and k, the top 32 as a set, and every rank
  // when k < 36 (the period estimate); with many values only those places are settled.
  void rank(uint32_t d) {
    auto desc = [](uint64_t a, uint64_t b) { return a > b; };
    if (d <= 2 * kSkewTopRanks) {
      std::sort(ranked, ranked + d, desc);
      return;
    }
    const uint32_t half = (d - 1) / 2;
    std::nth_element(ranked, ranked + half, ranked + d, desc);
    std::swap(*std::min_element(ranked + half + 1, ranked + d), ranked[d - 1]);
    std::nth_element(ranked, ranked + kSkewTopRanks, ranked + half, desc);
    std::partial_sort(ranked, ranked + 2, ranked + kSkewTopRanks, desc);
  }

  uint32_t k() const { return distinct - 1; }
  uint8_t value(uint32_t r) const { return static_cast<uint8_t>(ranked[r] & 0xFF); }
  uint32_t count_at(uint32_t r) const { return static_cast<uint32_t>(ranked[r] >> 24); }
  uint32_t last_at(uint32_t r) const { return static_cast<uint32_t>((ranked[r] >> 8) & 0xFFFF); }

  // Rank 1 of a uniform window is a value that does not occur: the lowest one.
  uint8_t second_value() const {
    if (distinct > 1) return value(1);
    return value(0) == 0 ? 1 : 0;
  }

  void fingerprint(uint8_t out[16]) const {
    const uint32_t kk = k(), half = kk / 2;
    store_fingerprint({value(0), second_value(), value(half), value(kk), count_at(kk), count_at(half), count_at(0),
                       last_at(half), last_at(kk)},
                      out);
  }

  // Pattern length estimated from the counts; only meaningful for 0 < k < 36.
  uint64_t estimated_period() const {
    const uint32_t kk = k();
    const uint64_t ck = count_at(kk);
    uint64_t p = 1 + kk;
    for (uint32_t j = 0; j < kk; ++j) p += (count_at(j) + 2) / ck - 1;
    return p;
  }

  uint64_t bytes_outside_top_ranks(uint32_t len) const {
    uint64_t top = 0;
    for (uint32_t r = 0; r < std::min(distinct, kSkewTopRanks); ++r) top += count_at(r);
    return len - top;
  }
};

void store_length_word(uint8_t* rec, uint32_t len, uint32_t flags, uint32_t period) {
  store_u32(rec + sector_rec::kLengthWord, len | (flags << 16) | (period << 24));
}

// Stores the sector as a repeat pattern when it is one; the histogram is that of its own bytes.
bool store_if_pattern(const Histogram& h, const uint8_t* data, uint32_t len, uint8_t* rec) {
  uint32_t period = 0;
  if (h.k() == 0) {
    period = kUniformPeriod;
  } else if (h.k() < kPatternMaxPeriod) {
    uint64_t p = h.estimated_period();
    // Repeats its first p bytes exactly: every byte equals the one p before it.
    if (p <= kPatternMaxPeriod && std::memcmp(data + p, data, len - p) == 0) period = static_cast<uint32_t>(p);
  }
  if (period == 0) return false;
  std::memcpy(rec, data, kPatternCopy);
  store_length_word(rec, len, 0, period);
  return true;
}

}  // namespace

void sector_fingerprint(const uint8_t* data, uint32_t len, uint8_t out[16]) {
  Histogram h;
  h.build(data, len);
  h.fingerprint(out);
}

struct SectorSigner::Impl {
  z_stream z{};
  bool z_ready = false;
  std::vector<uint8_t> packed = std::vector<uint8_t>(kWindowPackRoom);
  Histogram own, window;

  Impl() { z_ready = deflateInit(&z, Z_DEFAULT_COMPRESSION) == Z_OK; }
  ~Impl() {
    if (z_ready) deflateEnd(&z);
  }

  // Size of the zlib form of the bytes with `room` bytes of output; the room suffices for any
  // input of these lengths, so a failure can only be a missing stream (then: no gain).
  uint64_t packed_size(const uint8_t* data, uint32_t len, uint32_t room) {
    if (!z_ready || deflateReset(&z) != Z_OK) return len;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = len;
    z.next_out = packed.data();
    z.avail_out = std::min<uint32_t>(room, static_cast<uint32_t>(packed.size()));
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) return len;
    return z.total_out;
  }
};

SectorSigner::SectorSigner() : impl_(std::make_unique<Impl>()) {}
SectorSigner::~SectorSigner() = default;

SectorPair SectorSigner::sign(const uint8_t* data, uint32_t len, uint8_t* rec) {
  if (len <= kInlineMax) {
    std::memcpy(rec, data, len);
    store_length_word(rec, len, 0, len);
    return {};
  }
  Histogram& h = impl_->own;
  h.build(data, len);
  if (store_if_pattern(h, data, len, rec)) return {};
  h.fingerprint(rec + sector_rec::kFingerprint);
  uint32_t flags = 0;
  SectorPair pair{len, len};
  if (h.k() <= kFewValuesMaxRank) {
    flags = kSectorCompressible | kSectorFewValues;
    pair.packed = impl_->packed_size(data, len, len + kSectorPackRoom);
  }
  if (len > kSkewMinLength && !(flags & kSectorCompressible) && h.bytes_outside_top_ranks(len) < len / 8) {
    flags |= kSectorCompressible;
    pair.packed = impl_->packed_size(data, len, len + kSectorPackRoom);
  }
  md5_digest(data, len, rec + sector_rec::kSignature);
  store_length_word(rec, len, flags, 0);
  return pair;
}

SectorPair SectorSigner::sign_tail(const uint8_t* buf, uint32_t n, uint8_t* rec) {
  const uint8_t* data = buf + kSectorBytes;
  const uint32_t len = n - kSectorBytes;
  if (len <= kInlineMax) {
    std::memcpy(rec, data, len);
    store_length_word(rec, len, 0, len);
    return {};
  }
  impl_->own.build(data, len);
  if (store_if_pattern(impl_->own, data, len, rec)) return {};
  const uint8_t* window = buf + n - kSectorBytes;
  Histogram& w = impl_->window;
  w.build(window, kSectorBytes);
  w.fingerprint(rec + sector_rec::kFingerprint);
  md5_digest(data, len, rec + sector_rec::kSignature);
  uint32_t flags = 0;
  SectorPair pair{len, len};
  if (w.k() <= kFewValuesMaxRank) {
    flags = kSectorCompressible | kSectorFewValues;
    pair = {kSectorBytes, impl_->packed_size(window, kSectorBytes, kWindowPackRoom)};
  }
  store_length_word(rec, len, flags, 0);
  return pair;
}

}  // namespace swarmel
