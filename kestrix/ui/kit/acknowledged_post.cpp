/*
 * Posts at once and again after each timed-out wait; any other wait result, or post() returning
 * false, ends it.
 */
#include "kestrix/ui/kit/acknowledged_post.h"

#include "platform/waitable.h"

void PostUntilAcknowledged(platform::Waitable& quit, platform::Waitable& ack, uint32_t repostMs,
                           const std::function<bool()>& post) {
  while (post()) {
    if (platform::waitForMultiple({&quit, &ack}, false, repostMs) != platform::kWaitTimeout) return;
  }
}
