// The transfer phase of one download as the procedure's polls see it, for the task's log: it
// starts with the first poll whose count of present bytes is above the count the engine began
// with, and ends with the poll that finds every byte there (status 3). Both ends are poll times,
// so each is late by at most one poll interval (downloadTiming().poll_interval_ms).
//
// Contract:
//  - Begin(present, total, tick): the engine starts the transfer with `present` of `total` bytes
//    already there (what BeginFolderDownload was told). Without Begin (a folder taken over from an earlier
//    run), the first observed count is the starting count.
//  - Observe(present, total, tick): one poll's record. True only for the poll that first saw the
//    count rise; counts that go back change nothing.
//  - Finish(tick): the figures at status 3. `sawFirst` is false when no poll saw bytes arrive
//    (nothing to fetch, or every byte came between two polls): `transferMs` then counts from
//    Begin (or from the first poll). `bytes` is the total last observed minus the starting count.
//
// Thread-safety: none; one procedure run owns it.
#pragma once

#include <cstdint>
#include <optional>

namespace kcore {

class TransferPhase {
 public:
  struct Figures {
    bool sawFirst = false;
    uint64_t waitMs = 0;      // from Begin (or the first poll) to the first bytes
    uint64_t transferMs = 0;  // from the first bytes to Finish
    uint64_t bytes = 0;       // bytes the phase brought
  };

  void Begin(uint64_t present, uint64_t total, uint64_t tickMs);
  bool Observe(uint64_t present, uint64_t total, uint64_t tickMs);
  Figures Finish(uint64_t tickMs) const;

 private:
  std::optional<uint64_t> start_;  // the starting count
  uint64_t startTick_ = 0;
  std::optional<uint64_t> firstTick_;
  uint64_t total_ = 0;
};

}  // namespace kcore
