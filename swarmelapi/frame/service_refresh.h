// The one-time stop of an outdated transfer service after the library was updated: the stop
// control to "swarmelsrv" through the service manager (store of $KX_SERVICE_ROOT), a wait for
// STOPPED as "net stop" makes, then a pause (ApiTiming). The next interface creation starts
// the new service.
//
// Contract: stop_outdated_service(notes) returns nothing; a service that is not registered or
// not running is left alone, and every failure adds a line for the library log to notes. The
// pause follows in every case. No shell is involved and no process is ended by name.
//
// Thread-safety: blocks the calling thread up to service_stop_wait_ms + after_service_stop_ms.
#pragma once

#include <string>
#include <vector>

namespace swarmelapi {

inline constexpr const char* kServiceName = "swarmelsrv";

void stop_outdated_service(std::vector<std::string>& notes);

}  // namespace swarmelapi
