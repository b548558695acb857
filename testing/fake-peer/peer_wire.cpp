/*
 * Builds and parses the bytes the scripted peer exchanges: the fixed header, checksum lists, RC4,
 * zlib-packed ranges, and a container altered on purpose. Numbers pass through the put and get
 * helpers one byte at a time, so the layout does not depend on the host's byte order. No state is
 * kept between calls. unpackRange() and forgeContainer() test the announced sizes against the real
 * ones before they inflate anything.
 */
#include "testing/fake-peer/peer_wire.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "enginecommon/crc32c.h"

namespace fakepeer {

namespace {

void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
// The cast matters for the top byte: as a promoted int, a value of 128 or more shifted by 24 would
// not fit.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint64_t get64(const uint8_t* p) { return get32(p) | uint64_t(get32(p + 4)) << 32; }

}  // namespace

void encodeHeader(const Header& h, uint8_t out[32]) {
  out[0] = h.type;
  out[1] = h.zero;
  put16(out + 2, h.flags);
  put32(out + 4, h.length);
  std::memcpy(out + 8, h.id.data(), 16);
  put64(out + 24, h.argument);
}

// Reads exactly 32 bytes and judges none of them; the caller checks type and length.
Header decodeHeader(const uint8_t in[32]) {
  Header h;
  h.type = in[0];
  h.zero = in[1];
  h.flags = uint16_t(in[2] | in[3] << 8);
  h.length = get32(in + 4);
  std::memcpy(h.id.data(), in + 8, 16);
  h.argument = get64(in + 24);
  return h;
}

// halves(5, 9) gives 0x0000000900000005.
uint64_t halves(uint32_t low, uint32_t high) { return uint64_t(high) << 32 | low; }

// On false, out may already hold the bytes parsed before the bad digit.
bool parseId(const std::string& hex, Id& out) {
  if (hex.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    unsigned v = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = hex[2 * i + k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + unsigned(d);
    }
    out[i] = uint8_t(v);
  }
  return true;
}

std::string idText(const Id& id) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : id) s += digits[b >> 4], s += digits[b & 15];
  return s;
}

uint32_t chunkCrc(const uint8_t* data, size_t size) { return crc32c(0xFFFFFFFFu, data, size); }

std::vector<uint8_t> checksumList(const std::vector<uint8_t>& container) {
  const uint64_t size = container.size();
  if (size < 64) return {};
  uint64_t c = (size + 255) / 256;
  // A size of 3,000,000 gives 11,719, rounded up to C = 12,288, and n = 244. A size of 1,000 would
  // round to 4,096, so the minimum makes C = 1,000 and n = 1; without it n would be 0.
  c = std::min<uint64_t>((c + 4095) / 4096 * 4096, size);
  const uint64_t n = size / c;
  std::vector<uint8_t> list(8 + 4 * n);
  put32(list.data(), uint32_t(size));
  put32(list.data() + 4, uint32_t(c));
  for (uint64_t i = 0; i < n; ++i) {
    // The last chunk runs to the end and can be longer than C: in the case of 3,000,000 bytes it
    // starts at 2,985,984 and has 14,016.
    const uint64_t begin = i * c, end = i + 1 == n ? size : begin + c;
    put32(list.data() + 8 + 4 * i, chunkCrc(container.data() + begin, end - begin));
  }
  return list;
}

// XORs in place, so the same call encrypts and decrypts. The uint8_t indexes wrap at 256 by
// themselves. An empty key skips the mixing loop, which would otherwise take a remainder by zero.
void rc4(const std::string& key, uint8_t* data, size_t size) {
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = uint8_t(i);
  if (!key.empty()) {
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
      j = uint8_t(j + s[i] + uint8_t(key[i % key.size()]));
      std::swap(s[i], s[j]);
    }
  }
  uint8_t i = 0, j = 0;
  for (size_t n = 0; n < size; ++n) {
    i = uint8_t(i + 1);
    j = uint8_t(j + s[i]);
    std::swap(s[i], s[j]);
    data[n] ^= s[uint8_t(s[i] + s[j])];
  }
}

bool unpackRange(const std::vector<uint8_t>& payload, std::vector<uint8_t>& out) {
  if (payload.size() < 9) return false;
  const uint32_t raw = get32(payload.data()), packed = get32(payload.data() + 4);
  // The sum is made in 64 bits so that a packed size near 2^32 cannot wrap past the test. The cap
  // of 64 MiB on raw holds before memory is allocated for it.
  if (uint64_t(packed) + 8 > payload.size() || raw > (64u << 20)) return false;
  out.resize(raw);
  uLongf length = raw;
  // length goes in as the capacity and comes back as the bytes produced, so a stream that inflates
  // to less than announced is refused too. out has been resized by then, even on failure.
  if (uncompress(out.data(), &length, payload.data() + 8, packed) != Z_OK || length != raw) return false;
  return true;
}

std::vector<uint8_t> packRange(const std::vector<uint8_t>& raw) {
  // Room is made for the worst case; compress2() then sets packed to the real length, and the
  // vector is cut to it.
  uLongf packed = compressBound(raw.size());
  std::vector<uint8_t> out(8 + packed);
  compress2(out.data() + 8, &packed, raw.data(), raw.size(), 6);
  put32(out.data(), uint32_t(raw.size()));
  put32(out.data() + 4, uint32_t(packed));
  out.resize(8 + packed);
  return out;
}

// Container: 0 magic, 4 CRC-32C over bytes 8 .. 16 + packed, 8 raw size, 12 packed size, the
// zlib stream of the image, then the file's tail.
bool forgeContainer(const std::vector<uint8_t>& container, std::vector<uint8_t>& out) {
  if (container.size() < 16 || get32(container.data()) != 0x06A62820) return false;
  const uint32_t raw = get32(container.data() + 8), packed = get32(container.data() + 12);
  // The lower limit on raw also keeps image[40] inside the image.
  if (uint64_t(packed) + 16 > container.size() || raw < 80 || raw > (256u << 20)) return false;
  std::vector<uint8_t> image(raw);
  uLongf length = raw;
  if (uncompress(image.data(), &length, container.data() + 16, packed) != Z_OK || length != raw) return false;
  image[40] ^= 0x5A;  // the resource number: inside the digest, outside every table check
  uLongf bound = compressBound(raw);
  std::vector<uint8_t> stream(bound);
  if (compress2(stream.data(), &bound, image.data(), raw, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
  out.assign(16, 0);
  put32(out.data(), 0x06A62820);
  put32(out.data() + 8, raw);
  put32(out.data() + 12, uint32_t(bound));
  out.insert(out.end(), stream.begin(), stream.begin() + long(bound));
  out.insert(out.end(), container.begin() + 16 + packed, container.end());  // the tail as it was
  // Comes last because it covers both sizes and the new stream: a stream of 100 bytes is summed
  // over 108. The tail lies outside the sum.
  put32(out.data() + 4, crc32c(0xFFFFFFFFu, out.data() + 8, uint64_t(bound) + 8));
  return true;
}

}  // namespace fakepeer
