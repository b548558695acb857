// Control of the transfer service "swarmelsrv" from kestrix, through the service manager and the
// registration store (platform/service_manager.h, platform/registration_store.h) and the service
// program's switches. The program is "tarnelservice/swarmelsrv" of the install tree
// (engine_home.h); a service record names it by its quoted full path, compared with A-Z folded.
// Every wait is a field of DownloadTiming; the manager is opened with service_control_wait_ms
// as its stop-control wait (how long a stop control waits for the service to leave RUNNING).
//
// Contract:
//  - RemoveOldService(): removes the older service "velqs" when its record names
//    "QuillService/VelqService" of this install tree: stop control, then delete it unless the stop
//    reports STOP_PENDING; else up to old_service_queries (5) status queries old_service_poll_ms
//    (1 s) apart, deleting once a query shows it no longer STOP_PENDING (the last query's state
//    is never used). True when it was deleted; false on any failure, for a record naming another
//    program (left alone) and for a service still stopping.
//  - CheckP2pService(message): logs "Start Check tarnelservice.". A record naming the expected
//    program: "has Registry tarnelservice.", true. No record (or no access): runs the program
//    with "-RegServer", then with "-Service", waiting for each; true with "Registry swarmelsrv
//    Success." only when both could be started and ended with exit code 0, else message =
//    "Registry swarmelsrv Fail." (logged) and false. A record naming another program: that
//    program is never run; the record is stopped and deleted, and the class and AppID
//    registrations are removed, through the service manager; message = "请点击确定后重启kestrix.exe"
//    (the administrator starts kestrix again, which then registers anew) and false.
//  - StartP2pService(): starts the service and polls its state every service_start_poll_ms
//    (200 ms) while START_PENDING: 0 once RUNNING; 1070 after service_start_wait_ms (30 s) or in
//    any other state; the manager's code when opening, starting (1056 already running) or a
//    query fails.
//  - StopP2pService(): sends the stop control and polls every service_stop_poll_ms (100 ms)
//    while STOP_PENDING: 0 once STOPPED; 1460 after service_stop_wait_ms (30 s); 1061 in any
//    other state; the manager's code when opening, the control (1062 not running) or a query
//    fails.
//  - RegisterEngineAgain(): runs the program with "-RegServer" and waits for it (the dispatch
//    thread calls it when the engine's class is not registered). Logs "[<command line>]:ok" once
//    it runs; a program that cannot start, or ends with a non-zero exit or a signal, logs the
//    failure and "registry p2psrv fail."; true only for a clean exit.
// The program is run with an argument vector; log lines show its command line as "\"<path>\"
// -Switch". Failures to start it log "[<command line>]:fail:<code>:<text>".
//
// Thread-safety: each routine may run on any thread; they read the store afresh every time. The
// routines that run the program block their thread until it ends.
#pragma once

#include <cstdint>
#include <string>

namespace kcore {

inline constexpr const char* kEngineServiceName = "swarmelsrv";
inline constexpr const char* kEngineProgram = "tarnelservice/swarmelsrv";
inline constexpr const char* kOldServiceName = "velqs";
inline constexpr const char* kOldServiceProgram = "QuillService/VelqService";
// The engine's class and AppID, as its program registers them.
inline constexpr const char* kEngineClassId = "{3B7E91C4-2D5A-4F08-9C61-E4A07B2D58F3}";
inline constexpr const char* kEngineAppId = "{3B7E91C4-2D5A-4F0A-9C61-E4A07B2D58F3}";

inline constexpr const char* kRegistryFailMessage = "Registry swarmelsrv Fail.";
inline constexpr const char* kRestartMessage = "请点击确定后重启kestrix.exe";

inline constexpr uint32_t kErrorServiceStartHang = 1070;
inline constexpr uint32_t kErrorTimeout = 1460;
inline constexpr uint32_t kErrorServiceCannotAcceptCtrl = 1061;

bool RemoveOldService();
bool CheckP2pService(std::string& message);
uint32_t StartP2pService();
uint32_t StopP2pService();
bool RegisterEngineAgain();

}  // namespace kcore
