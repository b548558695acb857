// Thread: a std::thread with a "finished" event, a join with time-out and an abandon path.
//
// Contract:
// - The finished event (manual-reset) is set when the thread function returns; it can join any
//   waitForMultiple. A function that throws ends the process (as with std::thread).
// - joinFor(t) waits up to t ms for the finished event and, once set, joins the std::thread; it
//   returns true when the thread is joined (also when there is nothing to join) and false on time-out
//   or when called from the thread itself.
// - abandon() stands in for ending a thread forcibly: nothing is killed. The thread is detached and
//   marked; Thread::currentIsAbandoned() lets code inside it skip further side effects (engine calls,
//   database writes, messages). The process-wide count abandonedCount() tells the shutdown code that
//   the process must end with _exit after its ordered teardown, since the thread may still run.
// - detach() lets the thread run on unowned and unmarked: the way a thread that deletes its own
//   object lets go of its handle first. The finished event still follows it.
// - The destructor joins a thread that was neither joined, detached nor abandoned (it may block).
//
// Thread-safety: a Thread object is used by one owner thread at a time (like std::thread).
// finishedEvent(), currentIsAbandoned() and abandonedCount() may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/event.h"

namespace platform {

class Thread {
 public:
  Thread() = default;
  // `name` (cut to 15 bytes) shows in debuggers and /proc.
  explicit Thread(std::function<void()> fn, std::string name = {});
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  ~Thread();

  bool joinable() const { return thread_.joinable(); }
  bool joinFor(uint32_t timeoutMs);
  void join() { joinFor(kInfinite); }
  void abandon();
  void detach();

  bool finished() const;
  // Null for a default-constructed Thread.
  std::shared_ptr<Event> finishedEvent() const;

  static bool currentIsAbandoned();
  static uint32_t abandonedCount();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace platform
