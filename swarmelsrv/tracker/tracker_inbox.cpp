/*
 * Passes notifications from posting threads to one reader through a deque under a mutex, with an
 * eventfd as the wake-up. post() queues before it signals, and drain() clears the signal before it
 * empties the queue. A post that lands between those two steps is still taken and costs at most
 * one spare wake-up.
 */
#include "swarmelsrv/tracker/tracker_inbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace swarmelsrv {

TrackerInbox::TrackerInbox() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TrackerInbox::~TrackerInbox() {
  if (fd_ >= 0) ::close(fd_);
}

void TrackerInbox::signal() {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  // A full counter (EAGAIN) is still readable, so the signal is never lost.
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

bool TrackerInbox::post(const TrackerNotification& n) {
  {
    std::lock_guard g(mutex_);
    if (closed_) return false;
    queue_.push_back(n);
  }
  signal();
  return true;
}

void TrackerInbox::wake() { signal(); }

void TrackerInbox::drain(std::deque<TrackerNotification>& out) {
  if (fd_ >= 0) {
    uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);
  }
  std::lock_guard g(mutex_);
  // Appends, because `out` may still hold entries of an earlier drain.
  while (!queue_.empty()) {
    out.push_back(queue_.front());
    queue_.pop_front();
  }
}

void TrackerInbox::close() {
  std::lock_guard g(mutex_);
  closed_ = true;
}

bool TrackerInbox::closed() const {
  std::lock_guard g(mutex_);
  return closed_;
}

}  // namespace swarmelsrv
