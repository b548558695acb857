// ScopeGuard: runs an action when the scope ends, on every path including exceptions, unless
// dismissed first. Used to release handles and buffers that have no owning type of their own.
//
// Thread-safety: a local object of one thread.
#pragma once

#include <functional>
#include <utility>

class ScopeGuard {
 public:
  explicit ScopeGuard(std::function<void()> onExit) : action(std::move(onExit)) {}
  ~ScopeGuard() {
    if (!dismissed && action) action();
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

  void Dismiss() { dismissed = true; }

  std::function<void()> action;
  bool dismissed = false;
};
