// Values and records shared by the service manager, the service store, the service host and
// their callers: service states, access rights, control codes, the Win32 result codes these calls
// return, the status and configuration records, and the timing defaults.
// Plain data; safe to use from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win_error.h"

namespace platform {

// Service states (the Windows numbers, 1-7).
inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceStartPending = 2;
inline constexpr uint32_t kServiceStopPending = 3;
inline constexpr uint32_t kServiceRunning = 4;
inline constexpr uint32_t kServiceContinuePending = 5;
inline constexpr uint32_t kServicePausePending = 6;
inline constexpr uint32_t kServicePaused = 7;

// Control codes and the "accepted controls" bits.
// The manager sends only stop and interrogate; a service's control handler may still be written
// against the others.
inline constexpr uint32_t kServiceControlStop = 1;
inline constexpr uint32_t kServiceControlPause = 2;
inline constexpr uint32_t kServiceControlContinue = 3;
inline constexpr uint32_t kServiceControlInterrogate = 4;
inline constexpr uint32_t kServiceControlShutdown = 5;
inline constexpr uint32_t kServiceControlPreshutdown = 0x0F;
inline constexpr uint32_t kServiceAcceptStop = 0x1;
inline constexpr uint32_t kServiceAcceptPauseContinue = 0x2;
inline constexpr uint32_t kServiceAcceptShutdown = 0x4;
inline constexpr uint32_t kServiceAcceptPreshutdown = 0x100;

// Service type, start type and error control as stored in a record.
inline constexpr uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr uint32_t kServiceWin32ShareProcess = 0x20;
inline constexpr uint32_t kServiceInteractiveProcess = 0x100;  // a flag added to either type
inline constexpr uint32_t kServiceAutoStart = 2;
inline constexpr uint32_t kServiceDemandStart = 3;
inline constexpr uint32_t kServiceDisabled = 4;
inline constexpr uint32_t kServiceErrorIgnore = 0;
inline constexpr uint32_t kServiceErrorNormal = 1;
inline constexpr uint32_t kServiceErrorCritical = 3;

// Access rights of the manager.
inline constexpr uint32_t kScManagerConnect = 0x0001;
inline constexpr uint32_t kScManagerCreateService = 0x0002;
inline constexpr uint32_t kScManagerEnumerateService = 0x0004;
inline constexpr uint32_t kScManagerAllAccess = 0xF003F;

// Access rights of a service.
inline constexpr uint32_t kServiceQueryConfig = 0x0001;
inline constexpr uint32_t kServiceChangeConfig = 0x0002;
inline constexpr uint32_t kServiceQueryStatus = 0x0004;
inline constexpr uint32_t kServiceStart = 0x0010;
inline constexpr uint32_t kServiceStop = 0x0020;
inline constexpr uint32_t kServiceInterrogate = 0x0080;
inline constexpr uint32_t kServiceDelete = 0x10000;
inline constexpr uint32_t kServiceAllAccess = 0xF01FF;

// Result codes of the service calls: those in win_error.h (2, 5, 13, 87, 122, 123, 193, 1056,
// 1060-1062, 1072, 1073) and these, which only the service manager gives.
inline constexpr uint32_t kErrorInvalidServiceControl = 1052;
inline constexpr uint32_t kErrorServiceRequestTimeout = 1053;
inline constexpr uint32_t kErrorServiceDisabled = 1058;
inline constexpr uint32_t kErrorFailedServiceControllerConnect = 1063;
inline constexpr uint32_t kErrorProcessAborted = 1067;
inline constexpr uint32_t kErrorServiceNeverStarted = 1077;

// One-line English text of a code (winErrorText without its line end; "error N" when unknown).
std::string serviceErrorText(uint32_t code);
// "STOPPED", "RUNNING", ... ("UNKNOWN(n)" outside 1-7).
std::string serviceStateName(uint32_t state);

// What a status query reports (SERVICE_STATUS_PROCESS).
struct ServiceStatus {
  uint32_t serviceType = kServiceWin32OwnProcess;
  uint32_t currentState = kServiceStopped;
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceSpecificExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
  uint32_t processId = 0;
};

// A service record: what CreateService is given and QueryServiceConfig returns.
struct ServiceConfig {
  std::string name;                       // as created (names compare without ASCII case)
  std::string displayName;
  std::string binaryPathName;             // the command line exactly as registered
  uint32_t serviceType = kServiceWin32OwnProcess;
  uint32_t startType = kServiceDemandStart;
  uint32_t errorControl = kServiceErrorNormal;
  std::vector<std::string> dependencies;  // stored, not acted upon
  std::string account = "LocalSystem";
  // A record of an outside product: only its binary path and a recorded state are known; it is
  // never started, stopped or watched by this manager.
  bool foreign = false;
  uint32_t foreignState = 0;  // 0 = the state cannot be read (status queries fail with 5)
  bool markedForDelete = false;
};

// Waits of the manager; defaults for production, tests shorten them.
struct ServiceTiming {
  uint32_t controlWaitMs = 1000;   // stop control: how long to wait for the service to leave RUNNING
  uint32_t hardStopWaitMs = 5000;  // hard stop: how long to wait for the process to be gone
                                   // (a start after STOPPED waits the longer of this and controlWaitMs)
  uint32_t pollMs = 10;            // poll period of the waits above
};

}  // namespace platform
