/*
 * Keeps one flag under the lock from lockDomain(); set() raises it and wakes waiters before
 * releasing that lock.
 */
#include "platform/event.h"

namespace platform {

Event::Event(EventReset mode, bool initiallySet) : mode_(mode), signalled_(initiallySet) {}

void Event::set() {
  auto lock = lockDomain();
  signalled_ = true;
  wakeWaitersLocked();
}

void Event::reset() {
  auto lock = lockDomain();
  signalled_ = false;
}

bool Event::isSet() const {
  auto lock = lockDomain();
  return signalled_;
}

void Event::consumeLocked() {
  // A manual-reset event passes through unchanged; only reset() lowers it.
  if (mode_ == EventReset::Auto) signalled_ = false;
}

}  // namespace platform
