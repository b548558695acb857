// EngineState: the process-wide word every folder-manager call consults before it touches the
// engine. Changed only by exchange or compare-exchange, so concurrent stop requests (a client's
// and the end of the run) stop the engine exactly once.
//
// Thread-safety: every member is atomic; use from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace swarmelsrv {

enum : int64_t {
  kEngineInitial = 0,   // before the entry point takes its engine path
  kEngineStopped = 1,   // the run has returned
  kEngineStarting = 2,  // before the engine start
  kEngineStopping = 3,  // a stop won the 4 -> 3 transition
  kEngineRunning = 4,   // the engine runs; calls are served
};

class EngineState {
 public:
  int64_t read() const { return word_.load(); }
  void set(int64_t value) { word_.exchange(value); }
  // True when the word was `from` and is now `to`.
  bool transition(int64_t from, int64_t to) { return word_.compare_exchange_strong(from, to); }

 private:
  std::atomic<int64_t> word_{kEngineInitial};
};

}  // namespace swarmelsrv
