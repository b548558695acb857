// LogThrottle: lets a line about one key (an address, a user) through at most once per window,
// so a flood of refused connections costs one log line a minute instead of one per connection.
//
// Contract:
//  - admit(key, now, suppressed): true when no line about key was let through within the last
//    window (measured from the last admitted line); then *suppressed, when given, is how many
//    calls about key were held back since that line. false otherwise, and the call is counted.
//  - At most maxKeys keys are tracked. When a new key finds the table full, keys whose window
//    has passed are dropped first; if none has, the key with the oldest line is dropped (a
//    hostile caller cycling through keys cannot grow memory, at worst it gets an extra line).
//  - The caller passes the time, so tests need no clock seam.
//
// Thread-safety: every member is safe from any thread (one internal mutex).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace platform {

class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LogThrottle(std::chrono::milliseconds window = std::chrono::minutes(1), size_t maxKeys = 4096);

  bool admit(const std::string& key, Clock::time_point now = Clock::now(), uint64_t* suppressed = nullptr);

  size_t trackedKeys() const;

 private:
  struct Entry {
    Clock::time_point lastLine;
    uint64_t held = 0;
  };
  void makeRoom(Clock::time_point now);

  const std::chrono::milliseconds window_;
  const size_t maxKeys_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace platform
