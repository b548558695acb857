// Little-endian integers inside byte buffers: the on-disk and on-wire formats (archives, images,
// packages) store every field this way, at any alignment.
//
// Contract: loadU16/32/64(p) read 2/4/8 bytes at p, least significant first; storeU16/32/64(p, v)
// write them the same way. p needs no alignment; the caller guarantees the bytes exist.
// Thread-safety: plain functions on caller-owned memory.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace platform {

namespace detail {
template <typename T>
inline T fromLittleEndian(T v) {
  if constexpr (std::endian::native == std::endian::little) {
    return v;
  } else if constexpr (sizeof(T) == 2) {
    return __builtin_bswap16(v);
  } else if constexpr (sizeof(T) == 4) {
    return __builtin_bswap32(v);
  } else {
    return __builtin_bswap64(v);
  }
}

template <typename T>
inline T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return fromLittleEndian(v);
}

template <typename T>
inline void store(uint8_t* p, T v) {
  v = fromLittleEndian(v);  // the swap is its own inverse
  std::memcpy(p, &v, sizeof v);
}
}  // namespace detail

inline uint16_t loadU16(const uint8_t* p) { return detail::load<uint16_t>(p); }
inline uint32_t loadU32(const uint8_t* p) { return detail::load<uint32_t>(p); }
inline uint64_t loadU64(const uint8_t* p) { return detail::load<uint64_t>(p); }
inline void storeU16(uint8_t* p, uint16_t v) { detail::store(p, v); }
inline void storeU32(uint8_t* p, uint32_t v) { detail::store(p, v); }
inline void storeU64(uint8_t* p, uint64_t v) { detail::store(p, v); }

}  // namespace platform
