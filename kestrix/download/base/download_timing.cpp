/*
 * Holds the one timing record of the process and fills it from the timing file. Loading writes
 * field by field into the record that downloadTiming() hands out by reference, without a lock, so
 * it has to finish before other threads read it.
 */
#include "kestrix/download/base/download_timing.h"

#include "platform/timing_file.h"

namespace kcore {

DownloadTiming& downloadTiming() {
  static DownloadTiming timing;
  return timing;
}

void LoadDownloadTiming() {
  // A fresh record supplies the fallbacks, not the live one. A second load therefore returns a key
  // that is no longer in the file to its default instead of keeping the value of the load before.
  const DownloadTiming d;
  DownloadTiming& t = downloadTiming();
  // Each key is spelled like its field, and the field's default goes along as the fallback. A
  // field added to the struct needs its own line here, or the file cannot change it and a reload
  // does not reset it.
  t.thread_period_ms = platform::timingValue("download", "thread_period_ms", d.thread_period_ms);
  t.thread_destructor_stop_ms = platform::timingValue("download", "thread_destructor_stop_ms", d.thread_destructor_stop_ms);
  t.dispatch_tick_ms = platform::timingValue("download", "dispatch_tick_ms", d.dispatch_tick_ms);
  t.dispatch_repair_passes = platform::timingValue("download", "dispatch_repair_passes", d.dispatch_repair_passes);
  t.manager_stop_ms = platform::timingValue("download", "manager_stop_ms", d.manager_stop_ms);
  t.reconcile_spacing_s = platform::timingValue("download", "reconcile_spacing_s", d.reconcile_spacing_s);
  t.error_expiry_s = platform::timingValue("download", "error_expiry_s", d.error_expiry_s);
  t.netbar_connect_ms = platform::timingValue("download", "netbar_connect_ms", d.netbar_connect_ms);
  t.service_start_wait_ms = platform::timingValue("download", "service_start_wait_ms", d.service_start_wait_ms);
  t.service_start_poll_ms = platform::timingValue("download", "service_start_poll_ms", d.service_start_poll_ms);
  t.service_stop_wait_ms = platform::timingValue("download", "service_stop_wait_ms", d.service_stop_wait_ms);
  t.service_stop_poll_ms = platform::timingValue("download", "service_stop_poll_ms", d.service_stop_poll_ms);
  t.service_control_wait_ms = platform::timingValue("download", "service_control_wait_ms", d.service_control_wait_ms);
  t.old_service_queries = platform::timingValue("download", "old_service_queries", d.old_service_queries);
  t.old_service_poll_ms = platform::timingValue("download", "old_service_poll_ms", d.old_service_poll_ms);
  t.compare_stale_s = platform::timingValue("download", "compare_stale_s", d.compare_stale_s);
  t.task_stop_ms = platform::timingValue("download", "task_stop_ms", d.task_stop_ms);
  t.seconds_per_minute = platform::timingValue("download", "seconds_per_minute", d.seconds_per_minute);
  t.poll_interval_ms = platform::timingValue("download", "poll_interval_ms", d.poll_interval_ms);
  t.speed_window_ms = platform::timingValue("download", "speed_window_ms", d.speed_window_ms);
  t.stop_request_grace_s = platform::timingValue("download", "stop_request_grace_s", d.stop_request_grace_s);
}

}  // namespace kcore
