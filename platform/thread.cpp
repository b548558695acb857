/*
 * Runs a function on a std::thread and signals its end through an event in a State owned jointly
 * by the object and the running lambda. A timed join waits on that event first, since std::thread
 * has no join with a time-out.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <atomic>

namespace platform {

// Shared by the Thread object and the running thread, so either may outlive the other.
struct Thread::State {
  Event finished{EventReset::Manual};
  std::atomic<bool> abandoned{false};
};

namespace {
std::atomic<uint32_t> gAbandoned{0};
thread_local const std::atomic<bool>* tAbandonedFlag = nullptr;
}  // namespace

Thread::Thread(std::function<void()> fn, std::string name) : state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_, fn = std::move(fn), name = std::move(name)] {
    if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    // Points into the State that this lambda keeps alive, so the flag stays readable after the
    // Thread object is gone.
    tAbandonedFlag = &state->abandoned;
    fn();
    state->finished.set();
  });
}

Thread::Thread(Thread&&) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // Assigning over a joinable std::thread would call std::terminate.
    if (thread_.joinable()) join();
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Thread::~Thread() {
  if (thread_.joinable()) join();
}

bool Thread::joinFor(uint32_t timeoutMs) {
  if (!thread_.joinable()) return true;
  // The thread would wait for an event that only its own return can set.
  if (thread_.get_id() == std::this_thread::get_id()) return false;
  if (!state_->finished.wait(timeoutMs)) return false;
  thread_.join();
  return true;
}

void Thread::abandon() {
  if (!thread_.joinable()) return;
  state_->abandoned = true;
  gAbandoned.fetch_add(1);
  thread_.detach();
}

void Thread::detach() {
  if (thread_.joinable()) thread_.detach();
}

bool Thread::finished() const { return state_ && state_->finished.isSet(); }

std::shared_ptr<Event> Thread::finishedEvent() const {
  if (!state_) return nullptr;
  // The aliasing constructor points at the event but shares ownership of the whole State.
  return std::shared_ptr<Event>(state_, &state_->finished);
}

bool Thread::currentIsAbandoned() { return tAbandonedFlag && tAbandonedFlag->load(); }

uint32_t Thread::abandonedCount() { return gAbandoned.load(); }

}  // namespace platform
