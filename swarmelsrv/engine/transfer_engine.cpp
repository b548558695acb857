/*
 * Brings the transfer engine up and down around one atomic state word. start claims the word and
 * runs start_engine, which prepares folders, lock, logs and libraries and then calls
 * apply_settings to load the configuration, start the server and download threads, open the store
 * and start the trackers. Threads and contexts mostly hold pointers into the engine's own members,
 * so these must stay in place until the threads are joined. A failed start and a normal stop share
 * undo_start, which relies on flags and thread handles to release only what was reached.
 */
#include "swarmelsrv/engine/transfer_engine.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "enginecommon/log_writer.h"
#include "platform/paths.h"
#include "platform/win_error.h"
#include "swarmelconn/vnet.h"
#include "swarmelcore/library_start.h"
#include "swarmelsrv/engine/host_facts.h"
#include "swarmelsrv/engine/settings_rules.h"
#include "swarmelsrv/engine/tracker_settings.h"
#include "swarmelsrv/settings/peers_ini.h"

namespace swarmelsrv {

namespace {

// The longest path the engine appends to <dir>.
constexpr size_t kLongestRelative = sizeof("appdata/temp/swarmel-download.log") + 8;

// Creates one level only, so a parent has to be made before its child. A folder that already
// exists counts as success; another failure is only logged, and the start goes on.
void make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
    log_printf(0, "err(%u): create folder %s.\r\n", platform::errnoToWin32ForPath(errno, path), path.c_str());
}

// Every connection and open folder is a descriptor here: the soft limit goes up to the hard one.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
    log_printf(0, "err(%u): raise the descriptor limit.\r\n", platform::errnoToWin32(errno));
}

}  // namespace

const char* builtin_rc4_key_text() { return SWARMELSRV_RC4_KEY_TEXT; }

// The result points into v instead of copying it, so limits stored later are seen without another
// call, and v must outlive the result. The three counters that v does not supply point at static
// zeros, so a reader finds a valid address even before prepare_trackers replaces them.
TrackerEngineValues tracker_values(EngineValues& v) {
  // The transfer threads' counts stay 0 until the engine points them at the threads' own.
  static const std::atomic<uint32_t> none32{0};
  static const std::atomic<uint64_t> none64{0};
  TrackerEngineValues t;
  t.currentSendingConnections = &none32;
  t.currentReceivingConnections = &none32;
  t.totalBytesSent = &none64;
  t.maxSendConnectionLimit = &v.max_send_connections;
  t.maxReceiveConnectionLimit = &v.max_receive_connections;
  t.maxSendRateLimit = &v.send_rate_limit;
  t.maxReceiveRateLimit = &v.receive_rate_limit;
  t.limitMode = &v.limit_mode;
  t.maxConnecting = &v.max_connecting;
  t.morePeers = &v.more_peers;
  return t;
}

// trackers_ may take the address of tracker_threads_ because that member is declared, and so
// built, before it. A hand-over given in the options is not owned here and has to outlive the
// engine.
TransferEngine::TransferEngine(EngineOptions options)
    : options_(std::move(options)),
      objects_(options_.timing),
      ports_(objects_.download, objects_.server),
      tracker_threads_(objects_.tracker_threads, tracker_context_),
      trackers_(options_.trackers ? options_.trackers : &tracker_threads_) {
  tracker_context_.timing = options_.timing;
  tracker_context_.values = tracker_values(values_);
  tracker_context_.log = liveLogSink(objects_.tracker_log);
}

TransferEngine::~TransferEngine() {
  // A failed start has already undone its steps and left the state at starting, so only a running
  // engine needs a stop here.
  if (state() == kStateRunning) stop();
}

uint32_t TransferEngine::start() {
  uint32_t expected = kStateInitial;
  // Only the initial state can be claimed. After a failed start or a stop the word never returns
  // to initial, so a second start on the same object gets the invalid-state code.
  if (!state_.compare_exchange_strong(expected, kStateStarting, std::memory_order_acq_rel))
    return platform::kErrorInvalidState;
  const uint32_t rc = start_engine();
  if (rc != 0) {
    // The state is still starting at this point, which is how undo_start knows to give the home
    // lock back.
    undo_start();
    return rc;
  }
  state_.store(kStateRunning, std::memory_order_release);
  return 0;
}

uint32_t TransferEngine::start_engine() {
  dir_ = options_.home.empty() ? platform::programDir() : options_.home;
  if (dir_.empty() || dir_.back() != '/') dir_ += '/';
  // kLongestRelative is 34 bytes with the terminator plus 8, so 42: a directory of 461 characters
  // with its slash still fits the limit of 503, and one of 462 is refused.
  if (dir_.size() + kLongestRelative > kMaxPathUnits) return platform::kErrorFilenameExceedRange;
  make_folder(file("appdata"));
  make_folder(file("appdata/conf"));
  // One engine per home: the second one fails here, before it touches the first's files.
  if (const uint32_t rc = platform::LockFile::tryAcquire(file("appdata/swarmelsrv.lock"), home_lock_)) return rc;

  // The repair comes before vnet_startup is given the same file. Its result is held until the ring
  // log has been started, and only codes above 1 are reported.
  const uint32_t repaired = repair_vnet_ini(file("appdata/conf/vnet.ini"));
  make_folder(file("appdata/temp"));
  ring_log_open_ = objects_.ring_log.start(dir_) == 0;
  if (repaired > 1) log_printf(0, "err(%u): repair vnet.ini.\r\n", repaired);

  raise_descriptor_limit();
  // A failure here does not end the start. The flag stays false, so peer records are not passed to
  // the library and undo_start skips its shutdown calls.
  if (const uint32_t rc = vnet_startup(file("appdata/conf/vnet.ini").c_str())) {
    log_printf(0, "err(%u): start the connection library.\r\n", rc);
  } else {
    connection_library_ = true;
  }
  values_.gateways = gateways(options_.route_path);
  fs_start_up();
  file_store_ = true;
  // The key is tested only now, with the lock, log and libraries possibly open; returning an error
  // is enough, since start then calls undo_start.
  if (options_.rc4_key.empty()) return platform::kErrorInvalidParameter;
  cipher_.emplace(reinterpret_cast<const uint8_t*>(options_.rc4_key.data()), options_.rc4_key.size());
  return apply_settings();
}

// The order carries data forward: the configuration gives the node id and server flag, the XML
// limits follow, and peers.ini is applied over them before the limit mode is read. Threads start
// after the values they point at are stored, and the trackers come last.
uint32_t TransferEngine::apply_settings() {
  constexpr auto relaxed = std::memory_order_relaxed;
  const uint32_t machine = machine_id(options_.machine_id_path);
  values_.machine_id.store(machine, relaxed);
  const uint64_t now = options_.filetime_now ? options_.filetime_now() : filetime_now();
  config_ = load_p2p_config(settings_, file("appdata/conf/p2pconfig.xml"), machine, now);
  const bool server = config_.server_node;
  values_.node_id.store(config_.node_id, relaxed);
  values_.server_node.store(server, relaxed);

  const SettingsElements& el = config_.elements;
  values_.disable_nat.store(ConfigXml::get_number(el.options, "disable_nat", 0) != 0, relaxed);
  values_.no_disk.store(ConfigXml::get_number(el.options, "no_disk", 0) != 0, relaxed);
  values_.lan_free.store(ConfigXml::get_number(el.options, "lan_free", 1) != 0, relaxed);
  values_.security.store(ConfigXml::get_number(el.download, "security", 1) != 0, relaxed);
  // Kept as read until peers.ini's multiconns decides it.
  values_.connections_per_node.store(
      static_cast<uint32_t>(ConfigXml::get_number(el.download, "connections_per_node", 1)), relaxed);
  values_.max_receive_connections.store(download_connections(ConfigXml::get_number(el.download, "connections", 200)),
                                        relaxed);
  values_.max_send_connections.store(upload_connections(ConfigXml::get_number(el.upload, "connections", 200), server),
                                     relaxed);

  build_tracker_list(el.tracker, options_.default_tracker, tracker_list_);

  PeersIni ini;
  ini.load(file("appdata/conf/peers.ini"));
  apply_peers_ini(ini, config_.node_id, server, objects_.timing.announceIntervalUnitMs, values_, peers_);
  if (connection_library_)
    for (const auto& record : peers_.peer_records) vnet_set_peerinfo(&record);

  const uint32_t mode = values_.limit_mode.load(relaxed);
  // With limit mode 0 the send limit is stored as 0 whatever bandwidth the document gives; the
  // receive limit below is converted in every mode.
  values_.send_rate_limit.store(mode != 0 ? convert_bandwidth(ConfigXml::get_number(el.upload, "bandwidth", 0)) : 0,
                                relaxed);
  values_.receive_rate_limit.store(convert_bandwidth(ConfigXml::get_number(el.download, "bandwidth", 0)), relaxed);

  objects_.tracker_log.setUp(file("appdata/temp/swarmel-tracker.log"), 5);
  objects_.server.liveLog().setUp(file("appdata/temp/swarmel-server.log"), 5);
  if (!objects_.server.hasHandle()) {
    // Inside this block server names the context and hides the bool of the same name.
    ServerContext server;
    server.net = vnet_instance();  // null when the library did not start: nothing is served
    server.store = &objects_.store;
    server.settings = ServerSettings{&values_.node_id, &values_.max_send_connections, &values_.send_rate_limit,
                                     &values_.limit_mode, &values_.lan_free, &values_.gateways};
    // start_engine filled cipher_ before calling this method, and undo_start resets it only after
    // joining the threads, so the pointer stays valid while they run.
    server.cipher = &*cipher_;
    server.timing = objects_.timing;
    objects_.server.attach(server);
  }
  if (!objects_.server.hasHandle())
    if (const uint32_t rc = objects_.server.startAlone("swarmel-server")) return rc;
  objects_.download.liveLog().setUp(file("appdata/temp/swarmel-download.log"), 4);
  if (!objects_.download.hasHandle() && !objects_.download.attached()) {
    // The engine owns both adapters; the context gets raw pointers, so they must not be replaced
    // while the download thread runs.
    download_net_ = std::make_unique<VnetPeerNet>();
    download_folders_ = std::make_unique<StoreDownloadFolders>(objects_.store);
    DownloadContext download;
    download.net = download_net_.get();
    download.folders = download_folders_.get();
    download.settings = DownloadSettings{&values_.security,       &values_.max_receive_connections,
                                         &values_.receive_rate_limit, &values_.lan_free,
                                         &values_.no_disk,        &values_.max_connecting,
                                         &values_.node_id,        &values_.gateways,
                                         &values_.more_peers};
    download.cipher = &*cipher_;
    download.clock = &steadyClock();
    download.timing = objects_.timing;
    download.memory = &memory_;
    // The service's ring log, through the writer the engine's objects were given.
    download.service_log = [ring = &objects_.ring_log.writer()](const std::string& line) {
      ring->printf(0, "%s", line.c_str());
    };
    objects_.download.attach(std::move(download));
  }
  if (!objects_.download.hasHandle())
    if (const uint32_t rc = objects_.download.startAlone("swarmel-dl")) return rc;

  // Needs the attached download object for its counters, and must finish before
  // start_tracker_threads because it fills the context those threads use.
  prepare_trackers();

  FolderStore& store = objects_.store;
  // The outlets, fixed peers and priorities are given to the store before open loads the database.
  store.connect(&ports_, trackers_, &tracker_list_, &values_.connections_per_node);
  store.prepare(peers_.fixed_peers, peers_.priorities);
  if (const uint32_t rc = store.open(file("appdata/swarmelsrv.fdb"))) {
    // The store's own code goes to the log only; the caller gets one fixed database error.
    log_printf(0, "err(%d): open database.\r\n", static_cast<int>(rc));
    return platform::kErrorDatabaseDoesNotExist;
  }
  tracker_context_.settings.ipxIniPath = file("appdata/conf/ipx.ini");
  // A tracker thread that cannot be created was logged on the tracker channel; the engine runs
  // without it, and the next folder change for that tracker tries again.
  trackers_->start_tracker_threads(tracker_list_);
  return 0;
}

// The node settings are copied, so a later change in values_ does not reach them, while the
// counters and rates are wired as pointers and callbacks that read live numbers.
void TransferEngine::prepare_trackers() {
  constexpr auto relaxed = std::memory_order_relaxed;
  TrackerNodeSettings& s = tracker_context_.settings;
  s.nodeId = values_.node_id.load(relaxed);
  s.account = static_cast<uint32_t>(values_.account.load(relaxed));
  s.lid = static_cast<uint32_t>(values_.lid.load(relaxed));
  s.connectionsPerNode = values_.connections_per_node.load(relaxed);
  // The engine values hold "off" flags and the tracker settings hold "on" flags, hence the
  // negation.
  s.tcp = !values_.tcp_off.load(relaxed);
  s.udp = !values_.udp_off.load(relaxed);
  s.disableNat = values_.disable_nat.load(relaxed) != 0;
  s.intervalOverrideMs = values_.interval_override_ms.load(relaxed);
  s.fixedPeers = peers_.fixed_peers;
  s.vnetIniPath = file("appdata/conf/vnet.ini");

  VnetTrackerHost& host = tracker_host_.emplace(s.nodeId);
  host.postToDownloadThread = [this](const uint8_t bytes[64]) {
    QueueMessage message;
    // The source buffer holds 64 bytes, so QueueMessage::kBytes must not be larger than that.
    std::memcpy(message.bytes, bytes, QueueMessage::kBytes);
    objects_.download.post_async(message);
  };
  // The statistics and the announce budget read the transfer threads' own counters: the
  // connection counts, the rates each thread computed at its last sample, the bytes sent and
  // the connection records the download thread keeps (the peers it knows).
  TrackerEngineValues& v = tracker_context_.values;
  const ServerCounters& sent = objects_.server.counters();
  v.currentSendingConnections = &sent.sending;
  v.totalBytesSent = &sent.bytes_sent;
  host.serverSendingRate = [&sent] { return uint64_t{sent.send_rate.load(std::memory_order_relaxed)}; };
  // Without download counters the receiving count stays on the static zero from tracker_values,
  // and the two download callbacks are not set.
  if (const DownloadCore::Counters* received = objects_.download.counters()) {
    v.currentReceivingConnections = &received->active;
    host.downloadReceivingRate = [received] { return uint64_t{received->rate.load(std::memory_order_relaxed)}; };
    host.downloadKnownPeers = [received] { return received->records.load(std::memory_order_relaxed); };
  }
  tracker_context_.host = &host;
}

void TransferEngine::undo_start() {
  // The stop's steps, over whatever the start got to (a failed start ends its process on the
  // original system; here the object must be destroyable, and the home free again).
  trackers_->wake_all();
  // Both threads are asked to stop before either is joined, so they can wind down at the same
  // time.
  objects_.download.requestStop();
  objects_.server.requestStop();
  if (connection_library_) vnet_shutdown();
  trackers_->stop_all();
  if (objects_.download.hasHandle()) objects_.download.joinAlone();
  if (objects_.server.hasHandle()) objects_.server.joinAlone();
  // The store is cleared only after the joins, because the server and download contexts point at
  // it, and before the file-store library is cleaned up.
  objects_.store.clear();
  if (file_store_) fs_clean_up();
  file_store_ = false;
  if (ring_log_open_) objects_.ring_log.stop();
  ring_log_open_ = false;
  objects_.tracker_log.close();
  if (connection_library_) {
    vnet_logoff();
    vnet_cleanup();
  }
  connection_library_ = false;
  cipher_.reset();
  // After a failed start the lock is released so another engine can use the home. During a stop
  // the state is stopping, so the lock stays until the object is destroyed.
  if (state() == kStateStarting) home_lock_.reset();
}

uint32_t TransferEngine::stop() {
  uint32_t expected = kStateRunning;
  // A failed exchange writes the state it found into expected, so that is what a second or early
  // caller gets back, without running any step.
  if (!state_.compare_exchange_strong(expected, kStateStopping, std::memory_order_acq_rel)) return expected;
  undo_start();
  return kStateStopping;
}

}  // namespace swarmelsrv
