// Conversions between Linux file times and the Windows FILETIME (100 ns units since 1601) and
// the u32 Unix seconds that torrent images store.
//
// Contract: image_time_from_filetime applies the image's clamps: a FILETIME at or before
// 1970-01-02 06:32:31 gives 65,535, one beyond the u32 range (rounded to 65,536 s) gives
// 4,294,901,760, any other the Unix seconds rounded down.
// Thread-safety: pure functions.
#pragma once

#include <ctime>
#include <cstdint>

namespace swarmel {

inline constexpr int64_t kFiletimeUnixEpoch = 116444736000000000;  // 1970-01-01 as FILETIME
inline constexpr int64_t kFiletimeTicksPerSecond = 10000000;

// FILETIME of a Linux time (signed: times before 1601 are negative).
inline int64_t filetime_from_timespec(const struct timespec& t) {
  // Far beyond either clamp; keeps the arithmetic inside 64 bits.
  constexpr int64_t kLimit = 100000000000;
  if (t.tv_sec > kLimit) return INT64_MAX;
  if (t.tv_sec < -kLimit) return INT64_MIN;
  return kFiletimeUnixEpoch + static_cast<int64_t>(t.tv_sec) * kFiletimeTicksPerSecond + t.tv_nsec / 100;
}

inline uint32_t image_time_from_filetime(int64_t ft) {
  if (ft <= 116445835511627775) return 65535;
  if (ft > 159393309438372224) return 4294901760u;
  return static_cast<uint32_t>((ft - kFiletimeUnixEpoch) / kFiletimeTicksPerSecond);
}

inline uint32_t image_time_from_timespec(const struct timespec& t) {
  return image_time_from_filetime(filetime_from_timespec(t));
}

// FILETIME of Unix seconds, the way creation and finalisation set file times.
inline uint64_t filetime_from_unix(uint64_t seconds) {
  return (seconds + 11644473600ull) * static_cast<uint64_t>(kFiletimeTicksPerSecond);
}

}  // namespace swarmel
