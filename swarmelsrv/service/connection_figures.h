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
//  - The memory figures come from MemoryCounters (base/memory_counters.h).
//
// Thread-safety: currentRate is pure.
#pragma once

#include <cstdint>
#include <optional>

#include "swarmelsrv/base/memory_counters.h"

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

}  // namespace swarmelsrv
