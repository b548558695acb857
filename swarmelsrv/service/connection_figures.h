// What GetConnectionInformation reports besides the limits: the transfer threads' counters and
// rates, and the process memory counters.
//
// Contract:
//  - TransferFigures: a snapshot of the download thread's (receive) and the server thread's
//    (send) counters and rate windows (or the rate a thread computed itself). What a thread does
//    not count yet stays zero.
//  - currentRate(w, now): 0 when the window's last sample time is 10,000 ms or more before now;
//    else, with the oldest ring sample when its time is before now, or else the starting sample
//    when its time is before now, ((total - sample total) * 1024 + (now - T)) / (now - T + 1)
//    (T the sample's time; about 1.024 x bytes per second, cut to 0xFFFFFFFF); else 0. Times
//    are the millisecond tick.
//  - MemoryCounters: every call of next() counts; the 64th call (and every 64th after) reads
//    statusPath (/proc/self/status) and keeps VmRSS (working set), VmHWM (its peak), RssAnon +
//    VmSwap (the private bytes that stand for the page-file usage) and the highest such sum it
//    has seen, all in bytes; every call returns the kept values, zero until the first refresh.
//    The virtual size (VmSize, VmPeak) is never used: mapped folder images and thread stacks
//    make it large, and clients restart a service whose usage passes 3.5 GiB. A file that
//    cannot be read keeps the old values (and is logged once per refresh).
//
// Thread-safety: currentRate is pure; MemoryCounters::next from any thread (one mutex).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace swarmelsrv {

struct RateSample {
  uint64_t total = 0;
  uint64_t time = 0;
};

struct RateWindowView {
  uint64_t total = 0;
  uint64_t lastSampleTime = 0;
  RateSample oldest;
  RateSample start;
};

struct TransferFigures {
  uint64_t bytesReceived = 0, bytesSent = 0;
  RateWindowView receive, send;
  // A thread that keeps its window to itself hands over the rate it computed at its last sample.
  std::optional<uint32_t> receiveRate, sendRate;
  uint32_t maxReceiveRate = 0, maxSendRate = 0;
  uint32_t receivingConnections = 0, sendingConnections = 0;
  uint32_t maxReceivingConnections = 0, maxSendingConnections = 0;
};

uint32_t currentRate(const RateWindowView& w, uint64_t now);

struct MemoryFigures {
  uint64_t workingSet = 0, peakWorkingSet = 0, pagefile = 0, peakPagefile = 0;
};

class MemoryCounters {
 public:
  static constexpr uint32_t kRefreshEvery = 64;

  explicit MemoryCounters(std::string statusPath = "/proc/self/status") : path_(std::move(statusPath)) {}
  MemoryFigures next();

  // Reads one status file; false when it cannot be read or holds no VmRSS.
  static bool read(const std::string& path, MemoryFigures& out);

 private:
  std::string path_;
  std::mutex mutex_;
  uint32_t calls_ = 0;
  MemoryFigures kept_;
};

}  // namespace swarmelsrv
