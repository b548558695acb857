// TrackerInbox: what other threads hand to one tracker thread. Folder notifications are queued
// in posting order without bound (no shared ring that a slow tracker could overrun), and every
// post or wake makes the inbox's eventfd readable, which ends any wait of the thread that
// polls it (see tracker_wait.h).
//
// Contract:
//  - post(n) appends n and signals; false (nothing queued) once close() ran, so a poster can tell
//    that the thread is gone. wake() only signals (the stop request).
//  - drain(out) clears the signal and moves every queued notification to the end of `out`.
//  - The eventfd is created by the constructor; valid() is false when that failed, and a thread
//    must not run with such an inbox.
//
// Thread-safety: post, wake, close and closed from any thread; drain and fd by the owning
// thread (drain takes the lock, so a concurrent post is never lost).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "swarmelsrv/tracker/tracker_wire.h"

namespace swarmelsrv {

inline constexpr uint64_t kNotifyFetching = 0;
inline constexpr uint64_t kNotifyComplete = 1;
inline constexpr uint64_t kNotifyRemoved = 0xFFFF;

struct TrackerNotification {
  uint64_t value = 0;
  ContentId id{};
};

class TrackerInbox {
 public:
  TrackerInbox();
  ~TrackerInbox();
  TrackerInbox(const TrackerInbox&) = delete;
  TrackerInbox& operator=(const TrackerInbox&) = delete;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool post(const TrackerNotification& n);
  void wake();
  void drain(std::deque<TrackerNotification>& out);
  void close();
  bool closed() const;

  // The local UDP port the thread receives datagrams on (0 until bound): for tests and tools.
  void setUdpPort(uint16_t port) { udpPort_.store(port, std::memory_order_release); }
  uint16_t udpPort() const { return udpPort_.load(std::memory_order_acquire); }

 private:
  void signal();

  int fd_ = -1;
  mutable std::mutex mutex_;
  std::deque<TrackerNotification> queue_;
  bool closed_ = false;
  std::atomic<uint16_t> udpPort_{0};
};

}  // namespace swarmelsrv
