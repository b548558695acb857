/*
 * Reads process memory figures from a status file and keeps the latest set for callers. next() and
 * refresh() take the mutex and share refresh_locked(), which parses into a fresh record and
 * replaces the kept one only on success.
 */
#include "swarmelsrv/base/memory_counters.h"

#include <cstdio>

#include "enginecommon/log_writer.h"

namespace swarmelsrv {

bool MemoryCounters::read(const std::string& path, MemoryFigures& out) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return false;
  uint64_t rss = 0, hwm = 0, anon = 0, swap = 0;
  bool haveRss = false;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long kb = 0;
    if (std::sscanf(line, "VmRSS: %llu kB", &kb) == 1) {
      rss = kb;
      haveRss = true;
    } else if (std::sscanf(line, "VmHWM: %llu kB", &kb) == 1) {
      hwm = kb;
    } else if (std::sscanf(line, "RssAnon: %llu kB", &kb) == 1) {
      anon = kb;
    } else if (std::sscanf(line, "VmSwap: %llu kB", &kb) == 1) {
      swap = kb;
    }
  }
  std::fclose(f);
  if (!haveRss) return false;
  out.workingSet = rss * 1024;
  // Keeps the peak from falling below the current size, also when VmHWM is missing and hwm is 0.
  out.peakWorkingSet = (hwm > rss ? hwm : rss) * 1024;
  out.pagefile = (anon + swap) * 1024;
  return true;
}

MemoryFigures MemoryCounters::refresh_locked() {
  // Reset before reading, so after a failure next() waits another 64 calls before it tries again.
  calls_ = 0;
  MemoryFigures now;
  if (!read(path_, now)) {
    log_printf(0, "err: read the memory counters of %s.\r\n", path_.c_str());
    return kept_;
  }
  // read() leaves peakPagefile alone, so the maximum is carried over from the kept figures.
  now.peakPagefile = now.pagefile > kept_.peakPagefile ? now.pagefile : kept_.peakPagefile;
  kept_ = now;
  return kept_;
}

MemoryFigures MemoryCounters::next() {
  std::lock_guard<std::mutex> lk(mutex_);
  if (++calls_ < kRefreshEvery) return kept_;
  return refresh_locked();
}

MemoryFigures MemoryCounters::refresh() {
  std::lock_guard<std::mutex> lk(mutex_);
  return refresh_locked();
}

std::string MemoryCounters::grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // For 1234567 commas fall before indexes 1 and 4, giving "1,234,567" behind six spaces.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out.size() < 15 ? std::string(15 - out.size(), ' ') + out : out;
}

}  // namespace swarmelsrv
