/*
 * Keeps one process-wide set of time-outs and fills it, along with the service connection's
 * timing, from the timing file.
 */
#include "swarmelapi/frame/api_timing.h"

#include "platform/timing_file.h"
#include "swarmelapi/service/service_context.h"

namespace swarmelapi {

ApiTiming& api_timing() {
  static ApiTiming timing;
  return timing;
}

// Fallbacks come from a fresh ApiTiming, not from the current values, so time-outs set directly
// before this call are lost.
void load_api_timing() {
  ApiTiming defaults;
  ApiTiming& t = api_timing();
  t.service_stop_wait_ms = platform::timingValue("swarmelapi", "service_stop_wait_ms", defaults.service_stop_wait_ms);
  t.after_service_stop_ms = platform::timingValue("swarmelapi", "after_service_stop_ms", defaults.after_service_stop_ms);
  t.tracker_wait_ms = platform::timingValue("swarmelapi", "tracker_wait_ms", defaults.tracker_wait_ms);

  service_context().timing = connection_timing_from_file();
}

}  // namespace swarmelapi
