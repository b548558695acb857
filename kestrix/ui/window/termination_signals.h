// TerminationSignals: SIGTERM and SIGINT run the program's exit sequence on the UI thread, the way
// to end kestrix where no tray host offers its "退出" (and the way service managers end it).
//
// Contract: while the object lives, either signal writes its number into a pipe (the only thing
// the handler does); a QSocketNotifier on the UI thread reads it, logs "signal <n>: exit" and
// calls onSignal once per signal received. The destructor restores the previous handlers and
// closes the pipe. One object at a time per process (a second one fails: Installed() false).
//
// Thread-safety: construct and destroy on the UI thread.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

class TerminationSignals {
 public:
  explicit TerminationSignals(std::function<void(int signal)> onSignal);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  bool Installed() const { return installed_; }

 private:
  std::function<void(int)> onSignal_;
  std::unique_ptr<QSocketNotifier> notifier_;
  bool installed_ = false;
};
