// ProcessObjects: the service's process-wide objects, built by one object that main() owns, in
// the order the service needs them, and torn down in the reverse order when it goes:
//   1. the CRC-32C routine is chosen (the processor's instruction or the table) before any
//      thread starts, and is read-only afterwards;
//   2. the download thread's records live in std containers inside that thread: nothing here;
//   3. (the folder store, added with it);
//   4. the tracker live-log channel (socket closed, gate not yet opened);
//   5. the ring log, which is closed at teardown when still open;
//   6., 7. (the service module and the download thread, added with them);
//   8. the right to manage volumes has no counterpart here: fallocate needs none;
//   9. (the server thread, added with it);
//  10. the tracker thread set, empty; at teardown it is stopped and its members deleted.
// The download and server threads are PostingThreads, whose post locks are taken when they are
// built. Teardown: the set, the ring log, then the tracker channel sends its closing datagram.
//
// Thread-safety: built and destroyed on the main thread while no worker runs; the members
// state their own rules.
#pragma once

#include "swarmelsrv/base/live_log_channel.h"
#include "swarmelsrv/base/ring_log.h"
#include "swarmelsrv/base/srv_timing.h"
#include "swarmelsrv/base/thread_set.h"

namespace swarmelsrv {

// Tracker threads are keyed by the address of their tracker's settings record.
using TrackerThreadSet = ThreadSet<const void*>;

LiveLogTarget liveLogTarget(const SrvTiming& timing);

class ProcessObjects {
 public:
  struct CrcChoice {
    CrcChoice();
  };

  explicit ProcessObjects(const SrvTiming& timing, log_writer& ringLogWriter = library_log());
  ProcessObjects(const ProcessObjects&) = delete;
  ProcessObjects& operator=(const ProcessObjects&) = delete;

  // In the order of building (numbers as above).
  const SrvTiming timing;
  const CrcChoice crc;               // 1
  LiveLogChannel trackerLog;         // 4
  RingLog ringLog;                   // 5
  TrackerThreadSet trackerThreads;   // 10
};

}  // namespace swarmelsrv
