// ThreadEx: the base of the download manager's long-running workers (the dispatch thread and one
// thread per downloading game). It owns one thread and, optionally, a stop event, and gives every
// worker the same protocol: start once; stop by signalling and waiting a bounded time; end the
// thread "by force" when it does not finish in that time.
//
// Contract:
//  - Start() runs Run() on a new thread. False when a thread is already held, and false (nothing
//    held, so a later Start may try again) when no thread could be created. Start never creates
//    the stop event: a worker that wants one calls SetStopEvent before each Start.
//  - Stop(timeoutMs): false without a thread. Otherwise sets the stop event (when there is one),
//    waits up to timeoutMs for the thread, and clears the thread and the stop event. True exactly
//    when the thread did not end in time and was ended by force.
//  - Ending by force never kills the thread: it is abandoned (detached and marked) and runs on,
//    but its gate is closed. Every side effect of a download thread (engine call, database write,
//    message line, announcement, process start) first passes PassGate(); once the thread is
//    abandoned PassGate throws ThreadAbandoned, which unwinds to the top of Run, where the base
//    catches it. Code on a worker thread must let ThreadAbandoned pass (it is no std::exception).
//  - An abandoned thread may still be inside the object's Run. A worker owned by shared_ptr names
//    its owner with SetOwner: a forced end then hands the thread a strong reference, so the object
//    lives until the thread has unwound. Without an owner the object must outlive the process's
//    threads (a process-wide worker). When the force happens in the destructor, where nothing can
//    keep the object, the destructor closes the gate and waits for the thread without limit.
//  - The default Run: without a stop event it returns 0 and calls no hook. With one it calls
//    OnStart, then waits on the event for the period again and again, calling OnTick after each
//    wait that timed out; the first wait that ends otherwise leaves the loop; OnStop; 0.
//  - The destructor stops with downloadTiming().thread_destructor_stop_ms. A subclass stops its
//    thread in its own destructor already: by the time the base's destructor runs, the subclass's
//    members are gone.
//
// Thread-safety: Start, Stop, SetStopEvent, SetPeriod and SetOwner belong to one controlling
// thread at a time, never the worker itself. PassGate and GateOpen may be called from any
// thread; on a thread that is no abandoned worker they always pass.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/event.h"
#include "platform/thread.h"

namespace kcore {

// Thrown by the gate in an abandoned worker thread; caught at the top of its Run.
struct ThreadAbandoned {};

class ThreadEx {
 public:
  ThreadEx();
  virtual ~ThreadEx();
  ThreadEx(const ThreadEx&) = delete;
  ThreadEx& operator=(const ThreadEx&) = delete;

  bool Start();
  bool Stop(uint32_t timeoutMs);
  // A thread is held from a successful Start to the next Stop; it runs until its Run returned.
  // Read by the controlling thread.
  bool HoldsThread() const { return thread_.joinable(); }
  bool ThreadRunning() const { return thread_.joinable() && !thread_.finished(); }

  // The gate in front of every side effect of a download thread.
  static void PassGate();
  static bool GateOpen();

  // The thread creation of Start, replaceable by tests (e.g. to make it fail). Null restores it.
  using Launcher = platform::Thread (*)(std::function<void()> body);
  static void SetLauncherForTest(Launcher launcher);

 protected:
  virtual uint32_t Run();
  virtual void OnStart() {}
  virtual void OnTick() {}
  virtual void OnStop() {}

  // Called before Start; the stop event stays shared with the thread it was started with.
  void SetStopEvent(std::shared_ptr<platform::Event> event) { stopEvent_ = std::move(event); }
  bool HasStopEvent() const { return stopEvent_ != nullptr; }
  void SetPeriod(uint32_t ms) { period_ = ms; }
  void SetOwner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }

  // The stop of a subclass's destructor: like Stop, but a thread that does not end in time is
  // waited for without limit once its gate is closed (unless its owner keeps the object alive),
  // since the subclass's members go away next.
  bool StopInDestructor(uint32_t timeoutMs) { return StopImpl(timeoutMs, true); }

  // On the worker thread: the stop event and period of the run it executes.
  static std::shared_ptr<platform::Event> RunStopEvent();
  static uint32_t RunPeriod();

 private:
  struct RunState;
  static thread_local RunState* current_;  // the run of this worker thread, null elsewhere
  bool StopImpl(uint32_t timeoutMs, bool destroying);
  static void ThreadBody(ThreadEx* self, const std::shared_ptr<RunState>& run);

  std::shared_ptr<platform::Event> stopEvent_;
  uint32_t period_;
  std::weak_ptr<void> owner_;
  platform::Thread thread_;
  std::shared_ptr<RunState> run_;
};

}  // namespace kcore
