#include "platform/service_manager_types.h"

namespace platform {

std::string serviceErrorText(uint32_t code) {
  switch (code) {
    case svc_error::kSuccess: return "The operation completed successfully.";
    case svc_error::kFileNotFound: return "The system cannot find the file specified.";
    case svc_error::kAccessDenied: return "Access is denied.";
    case svc_error::kInvalidData: return "The data is invalid.";
    case svc_error::kInvalidParameter: return "The parameter is incorrect.";
    case svc_error::kInsufficientBuffer: return "The data area passed to a system call is too small.";
    case svc_error::kInvalidName: return "The filename, directory name, or volume label syntax is incorrect.";
    case svc_error::kBadExeFormat: return "The program is not a valid application.";
    case svc_error::kInvalidServiceControl: return "The requested control is not valid for this service.";
    case svc_error::kServiceRequestTimeout: return "The service did not respond to the start or control request in a timely fashion.";
    case svc_error::kServiceAlreadyRunning: return "An instance of the service is already running.";
    case svc_error::kServiceDisabled: return "The service cannot be started because it is disabled.";
    case svc_error::kServiceDoesNotExist: return "The specified service does not exist as an installed service.";
    case svc_error::kServiceCannotAcceptCtrl: return "The service cannot accept control messages at this time.";
    case svc_error::kServiceNotActive: return "The service has not been started.";
    case svc_error::kFailedServiceControllerConnect: return "The service process could not connect to the service controller.";
    case svc_error::kProcessAborted: return "The process terminated unexpectedly.";
    case svc_error::kServiceMarkedForDelete: return "The specified service has been marked for deletion.";
    case svc_error::kServiceExists: return "The specified service already exists.";
    case svc_error::kServiceNeverStarted: return "The service has not been started since the last boot.";
    default: return "error " + std::to_string(code);
  }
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
    default: return "UNKNOWN(" + std::to_string(state) + ")";
  }
}

}  // namespace platform
