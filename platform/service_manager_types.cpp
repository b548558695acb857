/*
 * Turns service result codes and state numbers into text; both functions take any number and fall
 * back to a text that shows it.
 */
#include "platform/service_manager_types.h"

namespace platform {

std::string serviceErrorText(uint32_t code) {
  // These codes are answered before winErrorText is asked, and their sentences have no line end,
  // so they skip the trimming below.
  switch (code) {
    case kErrorInvalidServiceControl: return "The requested control is not valid for this service.";
    case kErrorServiceRequestTimeout:
      return "The service did not respond to the start or control request in a timely fashion.";
    case kErrorServiceDisabled:
      return "The service cannot be started, either because it is disabled or because it has no enabled devices "
             "associated with it.";
    case kErrorFailedServiceControllerConnect: return "The service process could not connect to the service controller.";
    case kErrorProcessAborted: return "The process terminated unexpectedly.";
    case kErrorServiceNeverStarted: return "The service has not been started since the last boot.";
    default: break;
  }
  std::string text = winErrorText(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Tested after the trimming, so a text made up only of line ends also falls back to the "error
  // N" form.
  return text.empty() ? "error " + std::to_string(code) : text;
}

std::string serviceStateName(uint32_t state) {
  switch (state) {
    case kServiceStopped: return "STOPPED";
    case kServiceStartPending: return "START_PENDING";
    case kServiceStopPending: return "STOP_PENDING";
    case kServiceRunning: return "RUNNING";
    case kServiceContinuePending: return "CONTINUE_PENDING";
    case kServicePausePending: return "PAUSE_PENDING";
    case kServicePaused: return "PAUSED";
    // State 0, which a foreign record holds when its state cannot be read, comes out as
    // UNKNOWN(0).
    default: return "UNKNOWN(" + std::to_string(state) + ")";
  }
}

}  // namespace platform
