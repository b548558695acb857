// Time-outs of the client library. Defaults are the production values; a test process that
// links the library's code sets api_timing() directly, and scripts that start hosts shorten
// them through the [swarmelapi] section of the timing file (platform/timing_file.h), read by
// corvane_initialize_ex.
//
// Thread-safety: written only by corvane_initialize_ex (or a test before it starts threads);
// read by the library's threads afterwards. The time-outs of the service connection are the
// ConnectionTiming of swarmelapi/service/service_context.h; load_api_timing reads their keys
// into the library's service context too.
#pragma once

#include <cstdint>

namespace swarmelapi {

struct ApiTiming {
  uint32_t service_stop_wait_ms = 30000;  // stop of an outdated service: wait for STOPPED, as "net stop" does
  uint32_t after_service_stop_ms = 1000;  // then this pause before going on
  uint32_t tracker_wait_ms = 30000;       // a direct tracker query: its connect, then its reply
};

ApiTiming& api_timing();
// Applies the [swarmelapi] keys of the timing file (same names as the fields) over the defaults,
// for both records.
void load_api_timing();

}  // namespace swarmelapi
