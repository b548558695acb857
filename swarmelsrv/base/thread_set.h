// ThreadSet<Key>: the service's worker threads and the keyed set that owns some of them.
//
// A ThreadSet<Key>::Thread is a worker with five operations, called in this order on its own
// thread: start() (set-up; false skips run), run() (the loop), exit() (clean-up, always), and
// from outside wakeUp() (ask it to stop) and the destructor. Its run flag holds a non-zero run
// token from before the thread exists until wakeUp() or requestStop() clears it, so the loop's
// first test of running() already sees it.
//
// Two ways to own a thread:
//  - Alone (the download and server threads): startAlone() creates the thread when it has no
//    handle (else 183, nothing done); requestStop() clears the run flag; joinAlone() waits
//    without limit and closes the handle. The object is never deleted by its thread.
//  - In a set (the tracker threads): addAndStart() inserts the member, kept sorted by key, and
//    creates its thread under the set's lock (183 for a key already present; the code of a
//    failed creation; the object is deleted on failure). A member whose run ends on its own
//    removes itself from the set and deletes itself. wakeAll() wakes every member under the
//    lock and returns. stop() wakes every member under the lock,
//    then takes the members out one at a time (last first) under the lock and, with the lock
//    released, joins and deletes each. wakeUp() therefore runs under the set's lock and must
//    not wait.
//    Exactly one side deletes a member: the thread when it still finds itself in the set, else
//    the stopper, which removed it first. stop() never waits for a thread while it holds the
//    lock, and a finishing thread takes the lock only to remove itself, so they cannot deadlock.
//  - The set must outlive its members' threads: its destructor stops it and then waits for
//    members that are still leaving on their own (they touch the set until their last step).
//
// Thread-safety: ThreadSet members may be called from any thread (the set's light_lock guards
// its vector); stop() must not run on a member's own thread. Thread's startAlone/joinAlone are
// for its single owner; wakeUp, requestStop and running may be called from any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "enginecommon/light_lock.h"
#include "platform/thread.h"
#include "platform/win_error.h"

namespace swarmelsrv {

// A fresh non-zero token for a thread's run flag.
uint32_t nextRunToken();

template <class Key>
class ThreadSet {
 public:
  class Thread {
   public:
    explicit Thread(Key key = Key{}) : key_(key) {}
    virtual ~Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    virtual bool start() { return true; }
    virtual void exit() {}
    virtual void run() = 0;
    virtual void wakeUp() { requestStop(); }

    bool running() const { return runFlag_.load(std::memory_order_acquire) != 0; }
    uint32_t runToken() const { return runFlag_.load(std::memory_order_acquire); }
    const Key& key() const { return key_; }

    uint32_t startAlone(const char* name) {
      if (handle_.joinable()) return platform::kErrorAlreadyExists;
      set_.store(nullptr, std::memory_order_release);
      return launch(name);
    }
    void requestStop() { runFlag_.store(0, std::memory_order_release); }
    void joinAlone() { handle_.join(); }
    bool hasHandle() const { return handle_.joinable(); }

   private:
    friend class ThreadSet;

    uint32_t launch(const char* name) {
      runFlag_.store(nextRunToken(), std::memory_order_release);
      try {
        handle_ = platform::Thread([this] { procedure(this); }, name ? name : "");
      } catch (const std::system_error& e) {
        runFlag_.store(0, std::memory_order_release);
        return e.code().value() ? platform::errnoToWin32(e.code().value()) : platform::kErrorNotEnoughMemory;
      }
      return platform::kErrorSuccess;
    }

    static void procedure(Thread* self) {
      if (self->start()) self->run();
      self->exit();
      ThreadSet* set = self->set_.load(std::memory_order_acquire);
      if (set) set->leave(self);
    }

    std::atomic<ThreadSet*> set_{nullptr};
    platform::Thread handle_;
    std::atomic<uint32_t> runFlag_{0};
    const Key key_;
  };

  ThreadSet() = default;
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;
  ~ThreadSet() {
    stop();
    while (leaving_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }

  uint32_t addAndStart(std::unique_ptr<Thread> thread, const char* name) {
    std::lock_guard g(lock_);
    auto at = lowerBound(thread->key());
    if (at != members_.end() && !less(thread->key(), (*at)->key())) return platform::kErrorAlreadyExists;
    Thread* t = thread.get();
    try {
      members_.insert(at, t);
    } catch (const std::bad_alloc&) {
      return platform::kErrorNotEnoughMemory;
    }
    t->set_.store(this, std::memory_order_release);
    // Created under the lock, so a thread that ends at once finds its handle in place when it
    // takes the lock to remove itself.
    const uint32_t rc = t->launch(name);
    if (rc != platform::kErrorSuccess) {
      t->set_.store(nullptr, std::memory_order_release);
      members_.erase(lowerBound(t->key()));
      return rc;
    }
    thread.release();
    return platform::kErrorSuccess;
  }

  // Wakes every member under the lock (each clears its run flag); joins nothing.
  void wakeAll() {
    std::lock_guard g(lock_);
    for (Thread* t : members_) t->wakeUp();
  }

  void stop() {
    wakeAll();
    for (;;) {
      Thread* t = nullptr;
      {
        std::lock_guard g(lock_);
        if (members_.empty()) return;
        t = members_.back();
        t->set_.store(nullptr, std::memory_order_release);
        members_.pop_back();
      }
      t->handle_.join();
      delete t;
    }
  }

  bool contains(const Key& key) const {
    std::lock_guard g(lock_);
    auto at = lowerBound(key);
    return at != members_.end() && !less(key, (*at)->key());
  }

  std::size_t size() const {
    std::lock_guard g(lock_);
    return members_.size();
  }

  // Free for the owner's use (the tracker threads keep their shared state here).
  void* ownerData = nullptr;

 private:
  static bool less(const Key& a, const Key& b) { return std::less<Key>{}(a, b); }

  typename std::vector<Thread*>::const_iterator lowerBound(const Key& key) const {
    return std::lower_bound(members_.begin(), members_.end(), key,
                            [](const Thread* t, const Key& k) { return less(t->key(), k); });
  }

  // A member whose run ended: remove and delete it when it is still ours; otherwise the stopper
  // has taken it out and will join and delete it.
  void leave(Thread* self) {
    lock_.acquire();
    auto at = lowerBound(self->key());
    if (at == members_.end() || *at != self) {
      lock_.release();
      return;
    }
    self->set_.store(nullptr, std::memory_order_release);
    members_.erase(at);
    leaving_.fetch_add(1, std::memory_order_acq_rel);
    lock_.release();
    self->handle_.detach();
    delete self;
    leaving_.fetch_sub(1, std::memory_order_acq_rel);  // the last touch of the set
  }

  mutable light_lock lock_;
  std::vector<Thread*> members_;  // sorted by key
  std::atomic<int> leaving_{0};
};

}  // namespace swarmelsrv
