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
//         channels and the server and download threads; the store's indexes; the folder database
//         <dir>appdata/swarmelsrv.fdb, loaded under the store lock (failure: "err(%d): open
//         database." and 1065); the tracker threads. Returns 0 or that failure.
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
#include "swarmelsrv/base/srv_timing.h"
#include "swarmelsrv/engine/engine_objects.h"
#include "swarmelsrv/engine/engine_values.h"
#include "swarmelsrv/engine/p2p_config_file.h"
#include "swarmelsrv/engine/peers_settings.h"
#include "swarmelsrv/engine/tracker_stand_in.h"
#include "swarmelsrv/settings/config_xml.h"
#include "swarmelsrv/store/tracker_list.h"
#include "swarmelsrv/threads/engine_ports.h"
#include "swarmelsrv/transfer/rc4.h"

namespace swarmelsrv {

enum TransferEngineState : uint32_t { kStateInitial = 0, kStateStopped = 1, kStateStarting = 2, kStateStopping = 3,
                                   kStateRunning = 4 };

// The deployment settings built in (CMake cache values; the tree carries test values).
const char* builtin_rc4_key_text();
const char* builtin_default_tracker();

struct EngineOptions {
  std::string home;  // "<dir>"; empty: the running program's folder
  SrvTiming timing;
  std::string machine_id_path = "/etc/machine-id";
  std::string route_path = "/proc/net/route";
  std::function<uint64_t()> filetime_now;  // empty: the system clock
  std::string rc4_key = builtin_rc4_key_text();
  std::string default_tracker = builtin_default_tracker();
  TrackerHandOver* trackers = nullptr;  // empty: the stand-in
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
  const TrackerList& trackers() const { return tracker_list_; }
  const PeersSettings& peers() const { return peers_; }
  const P2pConfigResult& config() const { return config_; }
  EnginePorts& ports() { return ports_; }
  TrackerStandIn& tracker_stand_in() { return stand_in_; }
  const Rc4Key* cipher() const { return cipher_ ? &*cipher_ : nullptr; }

 private:
  uint32_t start_engine();
  uint32_t apply_settings();
  void undo_start();
  std::string file(const char* relative) const { return dir_ + relative; }

  EngineOptions options_;
  std::string dir_;
  std::atomic<uint32_t> state_{kStateInitial};
  EngineObjects objects_;
  EngineValues values_;
  ConfigXml settings_;
  P2pConfigResult config_;
  TrackerList tracker_list_;
  PeersSettings peers_;
  EnginePorts ports_;
  TrackerStandIn stand_in_;
  TrackerHandOver* trackers_;
  std::optional<Rc4Key> cipher_;
  platform::LockFile home_lock_;
  bool ring_log_open_ = false;
  bool connection_library_ = false;
  bool file_store_ = false;
};

}  // namespace swarmelsrv
