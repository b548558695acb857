// TransferEngine: the transfer engine's start and stop, and the state word every interface
// method reads.
//
// State (state()): 0 initial, 1 stopped (after the run), 2 starting, 3 stopping, 4 running.
//
// Contract:
//  - start() (once; the state 0 -> 2, then 4 on success; a failure leaves 2 and undoes what the
//    start did, so the object can be destroyed): with <dir> = options.home (default: the
//    program's folder) and a trailing '/':
//      1. a <dir> that leaves no room for the engine's longest path within 503 characters: 206;
//      2. <dir>appdata and <dir>appdata/conf are created; the exclusive lock on
//         <dir>appdata/swarmelsrv.lock is taken without waiting: while another engine holds
//         it, 32, before anything of that engine (log, port, database) is touched;
//      3. vnet.ini repair (host_facts.h); 4. <dir>appdata/temp and the ring log (a log that
//         cannot be created leaves logging off); 5. the soft descriptor limit is raised to the
//         hard one and the connection library is started with
//         <dir>appdata/conf/vnet.ini; 6. the gateway list; 7. the file-store library; 8. the
//         RC4 key schedule over the deployment key;
//      9. apply_settings: load_p2p_config; limits from the document; the tracker list; peers.ini
//         (fixed peers also to the connection library); limit mode and rate limits; the live-log
//         channels and the server and download threads; the tracker threads' node settings
//         (node id, account, lid, connection kinds, connections per node, disable_nat, the
//         interval override, fixed peers, vnet.ini) and their connection-library host; the
//         store's indexes; the folder database <dir>appdata/swarmelsrv.fdb, loaded under the
//         store lock (failure: "err(%d): open database." and 1065); the peer-groups file
//         <dir>appdata/conf/ipx.ini; the tracker threads (a thread that cannot be created is
//         logged on the tracker channel and does not fail the start). Returns 0 or that failure.
//  - The tracker threads (tracker/tracker_threads.h) are the store's tracker hand-over unless
//    options.trackers names another; they log on, register and announce by themselves (the
//    connection-library login follows their first logon), read and write the engine values
//    through tracker_values(values()), and hand their peers to the download thread as "sa".
//    Their statistics and announce budget read the server and download threads' counters
//    (sending and receiving connections, the rates, bytes sent, the download thread's
//    connection records as the peers it knows), wired when the threads are set up.
//  - stop() (StopEngine): only the caller that moves the state 4 -> 3 runs the steps: wake the
//    tracker threads, clear the run flags of the download and server threads, stop the
//    connection library, stop and delete the tracker threads, join the download then the
//    server thread, clear the store (database closed), clean up the file store, log
//    "swarmelsrv64 exit." and close the ring log, close the tracker live-log channel, log off
//    and clean up the connection library, drop the cipher state. Returns 3 when it stopped the
//    engine, else the state it found. The home lock is kept until the object goes.
//  - mark_stopped(): the state becomes 1 (the end of the run).
//  - One engine per process: the connection library and the file store are process-wide.
//
// Thread-safety: start() on one thread before any other call; stop(), state() and the
// accessors from any thread (stop() from two threads runs the steps once).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/lock_file.h"
#include "swarmelsrv/base/memory_counters.h"
#include "swarmelsrv/base/srv_timing.h"
#include "swarmelsrv/engine/engine_objects.h"
#include "swarmelsrv/engine/engine_values.h"
#include "swarmelsrv/engine/p2p_config_file.h"
#include "swarmelsrv/engine/peers_settings.h"
#include "swarmelsrv/settings/config_xml.h"
#include "swarmelsrv/store/tracker_list.h"
#include "swarmelsrv/threads/engine_ports.h"
#include "swarmelsrv/tracker/tracker_build_settings.h"
#include "swarmelsrv/tracker/tracker_context.h"
#include "swarmelsrv/tracker/tracker_threads.h"
#include "swarmelsrv/tracker/tracker_vnet_host.h"
#include "swarmelsrv/transfer/rc4.h"

namespace swarmelsrv {

enum TransferEngineState : uint32_t { kStateInitial = 0, kStateStopped = 1, kStateStarting = 2, kStateStopping = 3,
                                   kStateRunning = 4 };

// The deployment's cipher key built in (a CMake cache value; the tree carries a test value). The
// default tracker host is the tracker module's build setting (tracker_build_settings.h).
const char* builtin_rc4_key_text();

// The engine-wide words the tracker threads read and write, pointed at `values`.
TrackerEngineValues tracker_values(EngineValues& values);

struct EngineOptions {
  std::string home;  // "<dir>"; empty: the running program's folder
  SrvTiming timing;
  std::string machine_id_path = "/etc/machine-id";
  std::string route_path = "/proc/net/route";
  std::function<uint64_t()> filetime_now;  // empty: the system clock
  std::string rc4_key = builtin_rc4_key_text();
  std::string default_tracker = defaultTrackerHost();
  TrackerHandOver* trackers = nullptr;  // empty: the tracker threads
};

class TransferEngine {
 public:
  static constexpr uint32_t kMaxPathUnits = 503;

  explicit TransferEngine(EngineOptions options = {});
  ~TransferEngine();
  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  uint32_t start();
  uint32_t stop();
  uint32_t state() const { return state_.load(std::memory_order_acquire); }
  void mark_stopped() { state_.store(kStateStopped, std::memory_order_release); }

  const std::string& dir() const { return dir_; }
  EngineObjects& objects() { return objects_; }
  FolderStore& store() { return objects_.store; }
  EngineValues& values() { return values_; }
  MemoryCounters& memory() { return memory_; }
  const TrackerList& trackers() const { return tracker_list_; }
  const PeersSettings& peers() const { return peers_; }
  const P2pConfigResult& config() const { return config_; }
  EnginePorts& ports() { return ports_; }
  TrackerThreads& tracker_threads() { return tracker_threads_; }
  const TrackerContext& tracker_context() const { return tracker_context_; }
  const Rc4Key* cipher() const { return cipher_ ? &*cipher_ : nullptr; }

 private:
  uint32_t start_engine();
  uint32_t apply_settings();
  void prepare_trackers();
  void undo_start();
  std::string file(const char* relative) const { return dir_ + relative; }

  EngineOptions options_;
  std::string dir_;
  std::atomic<uint32_t> state_{kStateInitial};
  MemoryCounters memory_;  // before the threads that read it
  EngineObjects objects_;
  EngineValues values_;
  ConfigXml settings_;
  P2pConfigResult config_;
  TrackerList tracker_list_;
  PeersSettings peers_;
  EnginePorts ports_;
  // Declared before the threads that use them, so they outlive every tracker thread.
  TrackerContext tracker_context_;
  std::optional<VnetTrackerHost> tracker_host_;
  TrackerThreads tracker_threads_;
  TrackerHandOver* trackers_;
  std::optional<Rc4Key> cipher_;
  std::unique_ptr<PeerNet> download_net_;
  std::unique_ptr<DownloadFolders> download_folders_;
  platform::LockFile home_lock_;
  bool ring_log_open_ = false;
  bool connection_library_ = false;
  bool file_store_ = false;
};

}  // namespace swarmelsrv
