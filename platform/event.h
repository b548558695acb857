// Event: a waitable flag, manual-reset or auto-reset.
//
// Contract:
// - set() makes the event signalled. A manual-reset event stays signalled until reset() and releases
//   every waiter; an auto-reset event releases exactly one waiter (the earliest) and is reset by that
//   release, or stays signalled until one wait consumes it.
// - reset() makes it non-signalled; isSet() reads the state without consuming it.
// - wait(t) / waitForMultiple (platform/waitable.h) wait for it, alone or with other objects.
//
// Thread-safety: all members may be called from any thread concurrently. Share the object through
// std::shared_ptr when one thread may set it while another tears down.
#pragma once

#include "platform/waitable.h"

namespace platform {

enum class EventReset { Manual, Auto };

class Event final : public Waitable {
 public:
  explicit Event(EventReset mode, bool initiallySet = false);

  void set();
  void reset();
  bool isSet() const;
  EventReset mode() const { return mode_; }

 protected:
  bool signalledLocked() const override { return signalled_; }
  void consumeLocked() override;

 private:
  const EventReset mode_;
  bool signalled_;
};

}  // namespace platform
