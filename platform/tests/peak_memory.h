// Test helper: the process's peak resident memory (VmHWM), its reset, and the growth a test may
// allow while a hostile size is refused. A refused announcement of gigabytes must not show at
// all; the bound leaves room for buffers the path under test really uses and, in a sanitizer
// build, for the checker's shadow memory of them.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace platform_test {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr uint64_t kPeakGrowthBound = 16u << 20;
#else
inline constexpr uint64_t kPeakGrowthBound = 1u << 20;
#endif

// Bytes; 0 when /proc does not tell.
inline uint64_t peakResidentBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// Starts a new peak at the present resident size.
inline void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace platform_test
