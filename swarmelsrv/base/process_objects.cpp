#include "swarmelsrv/base/process_objects.h"

#include "enginecommon/crc32c.h"

namespace swarmelsrv {

LiveLogTarget liveLogTarget(const SrvTiming& timing) {
  return LiveLogTarget{timing.liveLogAddress, timing.liveLogPort, timing.liveLogGate};
}

// The routine is chosen on its first use; using it here makes that happen before any thread.
ProcessObjects::CrcChoice::CrcChoice() {
  const unsigned char probe = 0;
  (void)crc32c(kCrc32cStart, &probe, 1);
}

ProcessObjects::ProcessObjects(const SrvTiming& timing, log_writer& ringLogWriter)
    : timing(timing), trackerLog(liveLogTarget(timing)), ringLog(ringLogWriter) {}

}  // namespace swarmelsrv
