#include "swarmelsrv/service/connection_figures.h"

#include <cstdio>
#include <cstring>

#include "enginecommon/log_writer.h"

namespace swarmelsrv {

uint32_t currentRate(const RateWindowView& w, uint64_t now) {
  if (w.lastSampleTime + 10000 <= now) return 0;
  const RateSample* s = w.oldest.time < now ? &w.oldest : w.start.time < now ? &w.start : nullptr;
  if (!s) return 0;
  const uint64_t dt = now - s->time;
  const uint64_t bytes = w.total >= s->total ? w.total - s->total : 0;
  const unsigned __int128 rate = (static_cast<unsigned __int128>(bytes) * 1024 + dt) / (dt + 1);
  return rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(rate);
}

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
  out.peakWorkingSet = (hwm > rss ? hwm : rss) * 1024;
  out.pagefile = (anon + swap) * 1024;
  return true;
}

MemoryFigures MemoryCounters::next() {
  std::lock_guard<std::mutex> lk(mutex_);
  if (++calls_ < kRefreshEvery) return kept_;
  calls_ = 0;
  MemoryFigures now;
  if (!read(path_, now)) {
    log_printf(0, "err: read the memory counters of %s.\r\n", path_.c_str());
    return kept_;
  }
  now.peakPagefile = now.pagefile > kept_.peakPagefile ? now.pagefile : kept_.peakPagefile;
  kept_ = now;
  return kept_;
}

}  // namespace swarmelsrv
