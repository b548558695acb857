// CompletionPort: a queue of completion entries (bytes, key, overlapped pointer) that I/O threads
// post to and worker threads take from.
//
// Contract:
// - post() never blocks: the queue is unbounded. It returns 0 when queued; kErrorInvalidHandle once
//   the port is closed and kErrorNotEnoughMemory when the entry could not be stored. On failure the
//   entry is not queued and the caller still owns whatever `overlapped` points to.
// - get(t) returns the oldest entry, waiting up to t ms (kInfinite: no limit) for one; std::nullopt on
//   time-out, or when the port is closed and empty (closed() tells which). An entry posted while
//   threads wait goes straight to one of them, so a woken thread never finds the queue emptied.
// - getMany(out, max, t) waits like get() for the first entry, then takes the entries already
//   queued behind it, in order, until it holds max of them (max is cut to kMaxGetMany). It returns
//   how many it stored in out; 0 on time-out, when the port is closed and empty, or for max 0.
// - close() refuses further posts and wakes every waiter. Entries already queued are still handed
//   out, so nothing posted before close() is lost; once the queue is empty get() returns at once.
// - Plain class with a private implementation: the layout does not depend on the standard library's,
//   so the engine library and the service can pass a port between them.
//
// Thread-safety: every member may be called from any number of threads at once, except that the
// port must outlive all calls on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

struct Completion {
  uint32_t bytes = 0;
  uintptr_t key = 0;
  void* overlapped = nullptr;
};

class CompletionPort {
 public:
  static constexpr std::size_t kMaxGetMany = 256;

  CompletionPort();
  ~CompletionPort();
  CompletionPort(const CompletionPort&) = delete;
  CompletionPort& operator=(const CompletionPort&) = delete;

  [[nodiscard]] uint32_t post(uint32_t bytes, uintptr_t key, void* overlapped) noexcept;
  std::optional<Completion> get(uint32_t timeoutMs);
  std::size_t getMany(Completion* out, std::size_t max, uint32_t timeoutMs);
  void close();
  bool closed() const;
  std::size_t pending() const;
  // Threads blocked in get() (diagnostics and tests).
  std::size_t waitingThreads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
