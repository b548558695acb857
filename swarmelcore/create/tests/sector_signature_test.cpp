// Sector records by content: inline bytes, uniform and repeating sectors, signed sectors with
// their fingerprint and compressible flags, and the last sector of a file judged by its window.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "enginecommon/md5.h"
#include "swarmelcore/create/sector_signature.h"
#include "swarmelcore/image/torrent_format.h"

using namespace swarmel;

namespace {

using Bytes = std::vector<uint8_t>;

// The generator's sequence is fixed by the C++ standard, and the plain remainder avoids
// library-dependent distributions, so a seed gives the same bytes everywhere. With values = 3 the
// bytes are 0, 1 and 2.
Bytes random_bytes(size_t n, unsigned seed, int values = 256) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(rng() % values);
  return b;
}

Bytes repeat(std::string_view unit, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(unit[i % unit.size()]);
  return b;
}

// The words use 22 distinct bytes: too many for the few-values flag, but all within the 32
// commonest, so no byte counts as outside them.
Bytes text_like(size_t n) {
  static const char* words[] = {"game ", "level ", "map ", "the ", "sound\r\n", "player=", "1 ", "texture "};
  std::mt19937 rng(7);
  std::string s;
  while (s.size() < n) s += words[rng() % 8];
  return Bytes(s.begin(), s.begin() + n);
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Starts zeroed, as the signer requires, and splits the length word at 36: the length in the low
// bits, flags in byte 38, period in byte 39.
struct Record {
  uint8_t bytes[40] = {};
  uint32_t length() const { return load_u32(bytes + 36) & 0x1FFFF; }
  uint8_t flags() const { return bytes[38]; }
  uint8_t period() const { return bytes[39]; }
  bool has_md5_of(const uint8_t* data, size_t n) const {
    uint8_t d[16];
    md5_digest(data, n, d);
    return std::memcmp(d, bytes, 16) == 0;
  }
};

struct Case {
  const char* name;
  Bytes data;
  uint8_t period;  // 0: signed
  uint8_t flags;
};

}  // namespace

TEST(SectorSignature, OneSectorByContent) {
  // For "abc" over 32,768 bytes the counts are 10,923, 10,923 and 10,922, so the estimated period
  // is 3 and the comparison confirms it. The changed byte leaves the estimate at 3 but fails that
  // comparison, so the sector is signed with the few-values flags. The 1,400-byte text sits
  // exactly on the skew limit, which must be exceeded.
  const std::vector<Case> cases = {
      {"one byte inline", {'x'}, 1, 0},
      {"36 bytes inline", random_bytes(36, 1), 36, 0},
      {"37 bytes signed", random_bytes(37, 2), 0, 0},
      {"zeros are uniform", Bytes(32768, 0), 16, 0},
      {"abc repeated", repeat("abc", 32768), 3, 0},
      {"abc cut short", repeat("abc", 32767), 3, 0},
      {"abc with one byte off", [] { auto b = repeat("abc", 32768); b[20000] = 'a'; return b; }(), 0, 0x60},
      {"three values", random_bytes(32768, 3, 3), 0, 0x60},
      {"text is skewed", text_like(32768), 0, 0x40},
      {"random", random_bytes(32768, 4), 0, 0},
      {"short text is not judged skewed", text_like(1400), 0, 0},
  };
  // One signer serves all cases, so histogram or zlib state carried over from an earlier sector
  // would show up here.
  SectorSigner signer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r;
    signer.sign(c.data.data(), static_cast<uint32_t>(c.data.size()), r.bytes);
    EXPECT_EQ(r.length(), c.data.size());
    EXPECT_EQ(r.period(), c.period);
    EXPECT_EQ(r.flags(), c.flags);
    if (c.data.size() <= 36) {
      EXPECT_EQ(std::memcmp(r.bytes, c.data.data(), c.data.size()), 0);
    } else if (c.period != 0) {
      EXPECT_EQ(std::memcmp(r.bytes, c.data.data(), 36), 0);
    } else {
      EXPECT_TRUE(r.has_md5_of(c.data.data(), c.data.size()));
      // Signing leaves bytes 32 to 35 untouched; they are zero only because the record started
      // zeroed.
      EXPECT_EQ(load_u32(r.bytes + 32), 0u);
    }
  }
}

TEST(SectorSignature, FingerprintRanksByCountThenLastPosition) {
  // a and b occur 10 times each, a later: a ranks above b. c is the most frequent.
  Bytes data = cat(cat(Bytes(10, 'b'), Bytes(10, 'a')), Bytes(17, 'c'));
  // The 37 bytes are one too many to stay inline. The estimated period is 3, but the data does not
  // repeat, so a fingerprint is written.
  Record r;
  SectorSigner().sign(data.data(), static_cast<uint32_t>(data.size()), r.bytes);
  const uint8_t* fp = r.bytes + 16;
  // Three values give k = 2, so rank 1 and rank k/2 are both 'a', and fp[1] and fp[12] agree.
  EXPECT_EQ(fp[0], 'c');
  EXPECT_EQ(fp[1], 'a');
  EXPECT_EQ(load_u16(fp + 2), 10);  // count of rank k (b)
  EXPECT_EQ(load_u16(fp + 4), 10);  // count of rank k/2 (a)
  EXPECT_EQ(load_u16(fp + 6), 17);
  EXPECT_EQ(load_u16(fp + 8), 19);  // last a
  EXPECT_EQ(load_u16(fp + 10), 9);  // last b
  EXPECT_EQ(fp[12], 'a');
  EXPECT_EQ(fp[13], 'b');
  EXPECT_EQ(load_u16(fp + 14), 0);
  EXPECT_EQ(r.flags(), 0x60);

  uint8_t direct[16];
  sector_fingerprint(data.data(), static_cast<uint32_t>(data.size()), direct);
  EXPECT_EQ(std::memcmp(direct, fp, 16), 0);
}

TEST(SectorSignature, LastSectorOfFileJudgedByItsWindow) {
  struct TailCase {
    const char* name;
    Bytes buf;  // the last read of a file, 32,769..65,535 bytes
    uint8_t period;
    uint8_t flags;
  };
  // With 39,768 bytes the window starts at 7,000 and still holds 25,768 random bytes, so three
  // values in the sector alone set no flag. The zeros are recognised from the sector's own bytes,
  // before the window is looked at.
  const std::vector<TailCase> cases = {
      {"one byte left is inline", random_bytes(32769, 5), 1, 0},
      {"zeros after data are uniform", cat(random_bytes(32768, 6), Bytes(7000, 0)), 16, 0},
      {"few values in the window", random_bytes(40000, 7, 3), 0, 0x60},
      {"few values in the sector only", cat(random_bytes(32768, 8), random_bytes(7000, 9, 3)), 0, 0},
      {"text does not count as skewed", cat(random_bytes(32768, 10), text_like(20000)), 0, 0},
  };
  SectorSigner signer;
  for (const TailCase& c : cases) {
    SCOPED_TRACE(c.name);
    Record r;
    const uint32_t n = static_cast<uint32_t>(c.buf.size());
    // Takes the start of the whole read, not of the last sector, because the window reaches back
    // before it.
    signer.sign_tail(c.buf.data(), n, r.bytes);
    EXPECT_EQ(r.length(), n - 32768);
    EXPECT_EQ(r.period(), c.period);
    EXPECT_EQ(r.flags(), c.flags);
    if (c.period == 0) {
      // The two checks cover different ranges. For n = 40,000 the MD5 covers bytes 32,768 to
      // 39,999, while the fingerprint covers 7,232 to 39,999.
      EXPECT_TRUE(r.has_md5_of(c.buf.data() + 32768, n - 32768));
      uint8_t window[16];
      sector_fingerprint(c.buf.data() + n - 32768, 32768, window);
      EXPECT_EQ(std::memcmp(window, r.bytes + 16, 16), 0);
    }
  }
}
