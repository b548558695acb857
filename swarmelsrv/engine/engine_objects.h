// EngineObjects: the engine's process-wide objects, built in the order the service needs them
// and torn down in reverse (this extends base/process_objects.h with the folder store and the
// two thread objects, which sit in the modules above base):
//   1. the CRC-32C routine is chosen before any thread starts;
//   3. the folder store (lock, database object, empty indexes);
//   4. the tracker live-log channel;
//   5. the ring log (closed at teardown when still open);
//   7. the download thread object (its post lock taken, its channel closed);
//   9. the server thread object (the same);
//  10. the tracker thread set, empty; at teardown stopped and its members deleted.
// (2, 6 and 8 have no counterpart here.) Teardown therefore stops the tracker threads before
// the thread objects they post to go, and those before the store they read.
//
// Thread-safety: built and destroyed while no engine thread runs; members state their own.
#pragma once

#include "enginecommon/log_writer.h"
#include "swarmelsrv/base/live_log_channel.h"
#include "swarmelsrv/base/process_objects.h"
#include "swarmelsrv/base/ring_log.h"
#include "swarmelsrv/base/srv_timing.h"
#include "swarmelsrv/store/folder_store.h"
#include "swarmelsrv/threads/download_thread.h"
#include "swarmelsrv/threads/queue_thread.h"
#include "swarmelsrv/threads/server_thread.h"

namespace swarmelsrv {

struct EngineObjects {
  explicit EngineObjects(const SrvTiming& t, log_writer& ring_log_writer = library_log())
      : timing(t),
        tracker_log(liveLogTarget(t)),
        ring_log(ring_log_writer),
        download(liveLogTarget(t), t.downloadWaitMs, t.portProbeWaitMs),
        server(liveLogTarget(t), t.serverWaitMs, t.portProbeWaitMs) {}
  EngineObjects(const EngineObjects&) = delete;
  EngineObjects& operator=(const EngineObjects&) = delete;

  const SrvTiming timing;
  const ProcessObjects::CrcChoice crc;  // 1
  FolderStore store;                    // 3
  LiveLogChannel tracker_log;           // 4
  RingLog ring_log;                     // 5
  DownloadThread download;              // 7
  ServerThread server;                  // 9
  TrackerThreadSet tracker_threads;     // 10
};

}  // namespace swarmelsrv
