// MemoryCounters: the process memory figures that GetConnectionInformation reports, and that the
// download thread's quiet maintenance tick refreshes and logs. Linux has no working set or page
// file: the resident size stands for the working set and the private (anonymous) resident bytes
// plus swapped-out bytes for the page-file usage.
//
// Contract:
//  - next(): every call counts; the 64th call (and every 64th after) refreshes; every call
//    returns the kept figures, zero until the first refresh.
//  - refresh(): resets that call counter and refreshes at once; returns the kept figures.
//  - A refresh reads statusPath (/proc/self/status) and keeps VmRSS (working set), VmHWM (its
//    peak), RssAnon + VmSwap (page-file usage) and the highest such sum it has seen, all in
//    bytes. The virtual size (VmSize, VmPeak) is never used: mapped folder images and thread
//    stacks make it large, and clients restart a service whose usage passes 3.5 GiB. A file
//    that cannot be read keeps the old figures and is logged (library log, level 0).
//  - grouped(n): n right-aligned in 15 characters with a comma every three digits.
//
// Thread-safety: next and refresh from any thread (one mutex); read and grouped are pure.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace swarmelsrv {

struct MemoryFigures {
  uint64_t workingSet = 0, peakWorkingSet = 0, pagefile = 0, peakPagefile = 0;
};

class MemoryCounters {
 public:
  static constexpr uint32_t kRefreshEvery = 64;

  explicit MemoryCounters(std::string statusPath = "/proc/self/status") : path_(std::move(statusPath)) {}
  MemoryFigures next();
  MemoryFigures refresh();

  // Reads one status file; false when it cannot be read or holds no VmRSS.
  static bool read(const std::string& path, MemoryFigures& out);
  static std::string grouped(uint64_t n);

 private:
  MemoryFigures refresh_locked();

  std::string path_;
  std::mutex mutex_;
  uint32_t calls_ = 0;
  MemoryFigures kept_;
};

}  // namespace swarmelsrv
