// Every time-out, period and count of the download task manager in one record. The defaults are
// the production values; a test process sets downloadTiming() directly before it starts the
// manager's threads, and scripts that start the program shorten them through the [download]
// section of the timing file (platform/timing_file.h), read once by LoadDownloadTiming at start.
// The keys of that section are the field names.
//
// Thread-safety: written only at start-up (LoadDownloadTiming, or a test before it starts
// threads); read by every thread afterwards.
#pragma once

#include <cstdint>

namespace kcore {

struct DownloadTiming {
  // Worker thread base.
  uint32_t thread_period_ms = 1000;           // wait between two ticks of the default run
  uint32_t thread_destructor_stop_ms = 3000;  // stop of a worker whose object goes away
  // Download manager and dispatch loop.
  uint32_t dispatch_tick_ms = 3000;        // one pass of the dispatch thread
  uint32_t dispatch_repair_passes = 3;     // interface repair and new-version check every Nth pass
  uint32_t manager_stop_ms = 3000;         // stop of the dispatch thread at shutdown
  uint32_t reconcile_spacing_s = 60;       // least time between two engine-folder reconciliations
  // Task queues.
  uint32_t error_expiry_s = 60;  // a failed or deleted task leaves the error set after more than this
  // Engine binding: the netbar query to the game-menu server.
  uint32_t netbar_connect_ms = 2000;
  // Transfer service control.
  uint32_t service_start_wait_ms = 30000;  // longest start-pending time before 1070
  uint32_t service_start_poll_ms = 200;
  uint32_t service_stop_wait_ms = 30000;  // longest stop-pending time before 1460
  uint32_t service_stop_poll_ms = 100;
  // How long a stop control waits for the service to leave RUNNING (and a start for a service
  // that reported STOPPED to be gone); ends as soon as it has. The service's status reaches us
  // through a file it syncs to disk: on a busy disk that takes seconds, and a shorter wait took
  // a stopping service for one that refuses the stop (1061).
  uint32_t service_control_wait_ms = 30000;
  uint32_t old_service_queries = 5;  // status queries while the old service stops
  uint32_t old_service_poll_ms = 1000;
  // Compare slot.
  uint32_t compare_stale_s = 10;  // a slot held this long is looked at by the dispatch thread
  // Download task and procedure.
  uint32_t task_stop_ms = 5000;          // stop of a task thread
  uint32_t seconds_per_minute = 60;      // unit of the [update] index and zero-speed time-outs
  uint32_t poll_interval_ms = 200;       // folder-status poll of the procedure
  uint32_t speed_window_ms = 1000;       // speed measurement window of the index phase
  uint32_t stop_request_grace_s = 5;     // a stop request older than this may take the compare slot
};

DownloadTiming& downloadTiming();
// Applies the [download] keys of the timing file over the defaults.
void LoadDownloadTiming();

}  // namespace kcore
