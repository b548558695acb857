// NoGameUpdatingEvent: the named event "no game is updating" that other programs of the user
// wait on (C header platform/kx_named_event.h, or `kestrix-ipc wait-event`), set while no
// download task runs and reset while one does.
//
// Contract:
//  - Create(): makes the event unset (platform::NamedEvent, file mode 0600: only kestrix's user
//    and root can change it). An event left by an ended instance is taken over and reset; call
//    it while holding the instance lock. 0 or the Win32 code (logged).
//  - Update(runningCount): reset when runningCount > 0, else set; a failure is logged.
//  - Remove(): deletes the event (waiters see it gone); the destructor does the same.
//
// Thread-safety: one object belongs to one thread (the UI thread's timer in the program).
#pragma once

#include <cstdint>

#include "platform/named_event.h"

namespace kestrix {

class NoGameUpdatingEvent {
 public:
  NoGameUpdatingEvent() = default;
  ~NoGameUpdatingEvent() { Remove(); }
  NoGameUpdatingEvent(const NoGameUpdatingEvent&) = delete;
  NoGameUpdatingEvent& operator=(const NoGameUpdatingEvent&) = delete;

  uint32_t Create();
  void Update(uint64_t runningCount);
  void Remove();
  bool IsOpen() const { return event_.isOpen(); }

 private:
  platform::NamedEvent event_;
};

}  // namespace kestrix
