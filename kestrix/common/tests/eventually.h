// Test helper: polls a condition that another thread or process makes true, every 5 ms until
// it holds (true) or the limit has passed (false).
#pragma once

#include <chrono>
#include <thread>

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
