/*
 * Reduces a process-name lookup to one pid, or 0 without a match.
 */
#include "kestrix/common/process_checks.h"

#include "platform/process.h"

uint32_t IsAutoUpdateRunning() {
  const auto pids = platform::findProcessesByName("autoupdate.exe");
  return pids.empty() ? 0 : static_cast<uint32_t>(pids.front());
}
