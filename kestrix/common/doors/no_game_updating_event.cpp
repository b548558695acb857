/*
 * Keeps a named event in step with the number of running updates, so that it is set while none
 * runs. Create must succeed before Update has any effect, and Remove closes the event and takes
 * its name away.
 */
#include "kestrix/common/doors/no_game_updating_event.h"

#include "kestrix/common/doors/door_paths.h"
#include "kestrix/common/log.h"
#include "platform/win_error.h"

namespace kestrix {

uint32_t NoGameUpdatingEvent::Create() {
  bool existed = false;
  uint32_t rc = platform::NamedEvent::create(kNoGameUpdatingEventName, false, event_, &existed);
  // An event that already existed may still be set from before, so it is reset before use.
  if (rc == platform::kErrorSuccess && existed) rc = event_.reset();
  if (rc != platform::kErrorSuccess) kxlog()->error("event \"{}\" not created, error {}", kNoGameUpdatingEventName, rc);
  return rc;
}

void NoGameUpdatingEvent::Update(uint64_t runningCount) {
  if (!event_.isOpen()) return;
  // A count of 0 sets the event; 1 or more resets it.
  const uint32_t rc = runningCount > 0 ? event_.reset() : event_.set();
  if (rc != platform::kErrorSuccess) kxlog()->error("event \"{}\" not changed, error {}", kNoGameUpdatingEventName, rc);
}

void NoGameUpdatingEvent::Remove() {
  // An event this object has not opened keeps its name.
  if (!event_.isOpen()) return;
  event_.close();
  const uint32_t rc = platform::NamedEvent::remove(kNoGameUpdatingEventName);
  // A name that is already gone counts as removed and is not logged.
  if (rc != platform::kErrorSuccess && rc != platform::kErrorFileNotFound)
    kxlog()->warn("event \"{}\" not removed, error {}", kNoGameUpdatingEventName, rc);
}

}  // namespace kestrix
