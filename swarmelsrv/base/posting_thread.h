// PostingThread: base of the service's two worker threads that other threads post messages to
// (download and server). Each runs alone (outside any set), has its own live-log channel and a
// post lock that every poster holds while it hands over a message.
//
// Contract:
//  - The post lock is taken when the object is built. The run loop calls openForPosts() once
//    its completion port exists; until then every poster waits in postLock().acquire(), so no
//    message is posted to a port that does not exist yet. openForPosts() releases the lock
//    only once, however often it is called.
//
// Thread-safety: postLock() and liveLog() may be used from any thread; openForPosts() by the
// thread's own loop.
#pragma once

#include <atomic>
#include <cstdint>

#include "enginecommon/light_lock.h"
#include "swarmelsrv/base/live_log_channel.h"
#include "swarmelsrv/base/thread_set.h"

namespace swarmelsrv {

class PostingThread : public ThreadSet<uint64_t>::Thread {
 public:
  explicit PostingThread(const LiveLogTarget& target) : liveLog_(target) { postLock_.acquire(); }

  light_lock& postLock() { return postLock_; }
  LiveLogChannel& liveLog() { return liveLog_; }

 protected:
  void openForPosts() {
    if (!opened_.exchange(true, std::memory_order_acq_rel)) postLock_.release();
  }

 private:
  LiveLogChannel liveLog_;
  light_lock postLock_;
  std::atomic<bool> opened_{false};
};

}  // namespace swarmelsrv
