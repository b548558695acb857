// ServerThread: the engine's one thread that serves folder data to downloading peers. It listens
// on virtual port 23107, keeps a client record per accepted connection, answers the peer
// protocol's requests (types 0, 123 and 1 from the metadata files, transfer/torrent_serving.h;
// types 2 and 3 through the folders it keeps open in a small cache), holds bitmap and sector
// replies back under an upload limit, and answers the folder store's release requests. Its
// log lines go to the live-log channel "swarmel-server.log".
//
// Contract (times are the SrvTiming fields; every clock reading comes from the context's clock):
//  - attach(context) before the start. Without it the thread runs the loop of QueueThread and
//    answers release requests with 0x7FFFFFFF (nothing cached), listening nowhere.
//  - Run: listens (vnet listen with key 0 and accept_callback), sets the dynamic target to 200,
//    then loops; after the loop every client's socket is closed, the port drained (waits of
//    portDrainWaitMs until none comes), the cached folders closed from the last to the first.
//  - accept_callback(node, kind code, this) from any thread: -1 when the sending connections
//    exceed the sending connection limit, or the own node id is 2^32 or more with a limit mode
//    below 3 and the sending connections exceed the dynamic target, or the connector's address
//    already holds connectionsPerAddress open connections, or for kind code 3; else 1 for code
//    5 and 0 for the others. The accepted connection passes the same limits again ("err: too
//    many sending connections, refused." or "err: N connections from ADDRESS, refused." and the
//    socket closed). Refusals are logged once per address per minute (platform::LogThrottle),
//    with the count held back since the last line, so one host's flood costs a line a minute
//    and leaves the other slots to the other peers. Its key is the
//    peer's node id, with 1 added to the high 16 bits while taken; its kind is 1 for codes 1
//    and 3, 2 for 2, 4 for 4 and 5, and 3 (local network) for codes 1 and 2 from a private
//    address (10/8, 172.16/12, 192.168/16, or 127.0.0.1 but not the rest of 127/8) that is not a
//    gateway. The port field of its vnet getsockname, sign-extended (0 counts as 1), becomes
//    the rate multiplier.
//  - A request is exactly 32 bytes with length 0 and a known type; else "err: bad request from
//    c(%s)." and the client is deleted; fewer than 8 bytes, an error or a closed socket:
//    "err: c(%s) disconnected." and deleted. Replies without payload are sent synchronously and
//    the next request received at once; payload replies by one gather send ('s').
//  - Types 2 and 3 open the folder through the cache: a hit is used (its use count raised when
//    the client lists the folder for the first time); entries idle for folderCacheIdleMs are
//    closed during every search; a miss opens a folder of status <= 4 (writable when its status
//    byte is below 4) with use count 1. Type 2: (sectors + 88) / 8 bytes, filled by the bitmap
//    slot. Type 3: the admission rule first (a refused client is deleted without a message);
//    "err: f(%s) not found or stoped." / "err(%u): cannot open f(%s)." / "err(%u): cannot read
//    f(%s)." (a failed read drops the client's use of the folder); the range read by slot 5
//    (which refuses ranges above 512 KiB), enciphered when the request has flag 0x0100.
//  - Upload limit (send_rate_limit >= 4097, not for a local-network client while lan_free):
//    a type 2 or 3 reply waits in the send queue while the debt is 0 or more; the per-second
//    pass sends from the queue while the debt is below the budget. The pass then deletes every
//    client without an outstanding operation, including one whose reply still waits in the
//    queue (kept as the protocol's servers do it: a queued client is not "sending"); closes
//    clients idle for clientIdleMs (the record stays until the closed receive completes) and
//    slow clients older than slowClientAgeMs; closes clients that have not completed one
//    request firstRequestMs after their hello ("err: c(%s) asked nothing, closed.": an honest
//    peer asks as soon as it is connected, so this only ends connections that hold a slot
//    without using it); recounts the sending connections. Every 16th
//    pass logs "======== Total connections (...) ========".
//  - A release request (24 bytes: ContentId at 8) removes the folder from every client's list
//    and closes it when cached, whatever its use count, answering fs_close_folder's result;
//    else 0x7FFFFFFF.
//  - Deleting a client closes its socket, returns its payload buffer, drops its uses of cached
//    folders (closing at 0) and removes the record. Completions are keyed by a serial number
//    that is never reused, so a completion of a deleted client is ignored.
//  - counters(): bytes sent, current and highest send rate, sending connections and their
//    highest count, records, the dynamic target: for GetConnectionInformation, read relaxed.
//
// Thread-safety: attach and the hooks before the start; counters() and accept_callback from
// any thread; everything else runs on the thread itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/log_throttle.h"
#include "swarmelconn/instance.h"
#include "swarmelcore/folder/ifolder.h"
#include "swarmelsrv/base/ms_clock.h"
#include "swarmelsrv/base/srv_timing.h"
#include "swarmelsrv/store/folder_store.h"
#include "swarmelsrv/threads/queue_thread.h"
#include "swarmelsrv/transfer/peer_request.h"
#include "swarmelsrv/transfer/rate_window.h"
#include "swarmelsrv/transfer/rc4.h"

namespace swarmelsrv {

// The engine-wide words the server reads (engine values), by address: they change while it runs.
struct ServerSettings {
  const std::atomic<uint64_t>* node_id = nullptr;
  const std::atomic<uint32_t>* max_send_connections = nullptr;
  const std::atomic<uint32_t>* send_rate_limit = nullptr;
  const std::atomic<uint32_t>* limit_mode = nullptr;
  const std::atomic<uint32_t>* lan_free = nullptr;
  const std::vector<uint32_t>* gateways = nullptr;  // network byte order
};

struct ServerContext {
  swarmelconn::Instance* net = nullptr;
  const FolderStore* store = nullptr;
  ServerSettings settings;
  const Rc4Key* cipher = nullptr;
  const MsClock* clock = nullptr;  // null: the steady clock
  SrvTiming timing;
};

struct ServerCounters {
  std::atomic<uint64_t> bytes_sent{0};
  std::atomic<uint32_t> send_rate{0};
  std::atomic<uint32_t> highest_rate{0};
  std::atomic<uint32_t> sending{0};
  std::atomic<uint32_t> highest_sending{0};
  std::atomic<uint64_t> records{0};
  std::atomic<uint32_t> target{200};
};

class ServerThread final : public QueueThread {
 public:
  static constexpr uint32_t kUnlimitedBudget = 0x76543210;
  static constexpr uint32_t kMinRateLimit = 4097;
  static constexpr uint32_t kInitialTarget = 200;
  static constexpr uint32_t kInitialNeeded = 16;
  using LogHook = std::function<void(int level, const std::string& text)>;

  ServerThread(const LiveLogTarget& target, uint32_t wait_ms, uint32_t probe_wait_ms);
  ~ServerThread() override;

  void attach(const ServerContext& context);
  void set_log_hook(LogHook hook) { log_hook_ = std::move(hook); }
  // Tests: sees the key of every client record made, on the thread.
  void set_accept_hook(std::function<void(uint64_t key)> hook) { accept_hook_ = std::move(hook); }
  const ServerCounters& counters() const { return counters_; }

  static int accept_callback(uint64_t node, uint32_t kind, void* self);

 protected:
  uint32_t handle_message(QueueMessage& message, bool synchronous) override;
  void handle_completion(const platform::Completion& completion) override;
  void loop_started() override;
  void entries_arrived() override;
  void entries_handled() override;
  void loop_ended() override;
  void completion_dropped(const platform::Completion& completion) override;

 private:
  struct Client;
  struct CacheEntry {
    ContentId id;
    IFolder* folder;
    uint32_t last_use;
    int32_t uses;
  };
  struct FolderFacts {
    bool found = false;
    uint8_t status = 0;  // the whole status byte
    std::u16string root;
    std::u16string download_path;
  };
  enum class Open { kOk, kMissing, kFailed };

  bool over_limits() const;
  bool reserve_address(uint32_t address);
  bool address_opened(uint32_t address);
  void drop_reservation(uint32_t address);
  void address_closed(uint32_t address);
  void log_refusal(uint32_t address, bool per_address);
  void accept(swarmelconn::AcceptedConnection* record);
  void serve(Client& c);
  void serve_bitmap(Client& c, const ContentId& id);
  void serve_range(Client& c, const PeerRequest& request);
  bool admitted(const Client& c) const;
  void reply_empty(Client& c);
  void reply_payload(Client& c, const uint8_t* data, uint32_t length, bool held_back);
  bool send_payload(Client& c);
  bool post_receive(Client& c);
  void sent(Client& c, uint32_t bytes);
  void release_payload(Client& c);
  void close_socket(Client& c);
  void remove(Client& c);
  bool limit_applies(const Client& c) const;
  FolderFacts look_up(const ContentId& id) const;
  IFolder* open_folder(Client& c, const ContentId& id, Open* result, uint32_t* error);
  void drop_use(const ContentId& id);
  uint32_t release(const uint8_t* content_id);
  void pass();
  void log(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void ring_log(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  uint32_t tick() const { return static_cast<uint32_t>(clock_->nowMs()); }
  uint32_t setting(const std::atomic<uint32_t>* word, uint32_t fallback) const {
    return word ? word->load(std::memory_order_relaxed) : fallback;
  }

  bool attached_ = false;
  ServerContext context_;
  const MsClock* clock_;
  swarmelconn::Instance* net_ = nullptr;
  LogHook log_hook_;
  std::function<void(uint64_t)> accept_hook_;
  ServerCounters counters_;
  // Connections per peer address (network order): open ones, and the times of those the accept
  // callback (on the connection library's thread) admitted that accept() has not taken yet.
  struct AddressCount {
    uint32_t open = 0;
    std::deque<uint64_t> pending;
  };
  static constexpr uint64_t kReservationMs = 5000;
  std::mutex addresses_lock_;
  std::unordered_map<uint32_t, AddressCount> per_address_;
  platform::LogThrottle refusals_;

  // Thread-owned state.
  std::map<uint64_t, std::unique_ptr<Client>> clients_;
  std::unordered_map<uint64_t, Client*> by_serial_;
  uint64_t next_serial_;
  std::deque<uint64_t> queue_;
  std::vector<CacheEntry> cache_;
  RateWindow window_;
  uint32_t highest_thread_rate_ = 0;
  uint32_t highest_per_connection_ = 0;
  uint32_t needed_ = kInitialNeeded;
  uint32_t highs_time_ = 0;
  uint32_t adjust_time_ = 0;
  int64_t debt_ = 0;
  int64_t multiplier_ = 1;
  uint32_t now_ = 0;
  uint32_t last_pass_ = 0;
  uint64_t passes_ = 0;
};

}  // namespace swarmelsrv
