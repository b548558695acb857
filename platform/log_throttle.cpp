/*
 * Keeps one entry per key with the time of its last admitted line and the number of calls refused
 * since. admit decides, and calls makeRoom under the mutex it already holds.
 */
#include "platform/log_throttle.h"

#include <algorithm>

namespace platform {

// At least one key, so makeRoom never looks for the oldest entry in an empty map.
LogThrottle::LogThrottle(std::chrono::milliseconds window, size_t maxKeys)
    : window_(window), maxKeys_(std::max<size_t>(maxKeys, 1)) {}

bool LogThrottle::admit(const std::string& key, Clock::time_point now, uint64_t* suppressed) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (entries_.size() >= maxKeys_) makeRoom(now);
    entries_.emplace(key, Entry{now, 0});
    if (suppressed) *suppressed = 0;
    return true;
  }
  Entry& e = it->second;
  // Refused calls leave lastLine alone: with a one-minute window, calls at 0, 20 and 60 seconds
  // give true, false, true, the last reporting 1 held back.
  if (now - e.lastLine < window_) {
    ++e.held;
    return false;
  }
  if (suppressed) *suppressed = e.held;
  e.lastLine = now;
  e.held = 0;
  return true;
}

size_t LogThrottle::trackedKeys() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

void LogThrottle::makeRoom(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - it->second.lastLine >= window_)
      it = entries_.erase(it);
    else
      ++it;
  }
  if (entries_.size() < maxKeys_) return;
  auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
    return a.second.lastLine < b.second.lastLine;
  });
  entries_.erase(oldest);
}

}  // namespace platform
