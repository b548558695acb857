// DownloadCore: the downloading side of the peer protocol, owned by the download thread: the
// table of folders being downloaded, one record per peer connection, the rate windows, the
// bandwidth pass, the maintenance tick and the request scheduler. The thread feeds it what its
// completion port returns (queue messages, connection completions, write results) and calls
// after_wait() after every wait; the core never blocks except on the synchronous 32-byte request
// sends and the writes of torrent chunks.
//
// Seams: PeerNet (the connection library's calls; VnetPeerNet in the service, a scripted peer in
// tests), DownloadFolders (the folder store's lookup and SetStatus), an MsClock, two log sinks
// (the thread's live-log channel and the service log), and the opening and closing of folders
// (fs_open_folder and fs_close_folder unless a test wraps the folder object). A fetched torrent
// container is accepted only when fs_check_torrent says it is the image its ContentId names.
//
// Completions: key == overlapped: a write result of the file store (key = the connection key);
// otherwise key = the connection record, overlapped = its VOverlapped (connect, receive).
//
// Where it goes beyond the wire rules (each a bound on what a peer can make us do):
//  - a reply payload is bounded before it is received: type 1 by the chunk asked, type 2 by the
//    own bitmap size (sector count + 88) / 8, type 123 by a full checksum list, type 3 by the
//    prepared range; a reply of another type than the request's counts as unknown; a checksum
//    list whose container size exceeds the file store's image limit is refused before the
//    .tor.download file grows.
//  - a completed container (and a .tor.bak taken over) must be the image its ContentId names;
//    otherwise .tor.download and .crc are deleted, the chunk table dropped and the node that
//    sent the list is not asked for the folder again; the fetch starts anew elsewhere.
//  - a table refill that finds the writer busy keeps the connection record; it is scheduled
//    again at the next write completion or tick.
//  - TimeLeft is 0x05265000 when the folder's window has not grown past its starting total.
//  - a peer that has nothing is offered each partial folder once per record.
//  - a write that fails (a full disk or any other write error) ends its folder at once with
//    folder_error (15) instead of at the end of the transfer: no further range is asked for it,
//    and the service log names the folder, its root, the file of the range's first sector, the
//    error and the disk (platform/volume.h).
//
// Thread-safety: every member on the download thread only, except counters(), whose fields are
// atomics read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/completion_port.h"
#include "swarmelconn/vnet_types.h"
#include "swarmelcore/folder/ifolder.h"
#include "swarmelsrv/base/memory_counters.h"
#include "swarmelsrv/base/ms_clock.h"
#include "swarmelsrv/base/srv_timing.h"
#include "swarmelsrv/store/queue_message.h"
#include "swarmelsrv/transfer/chunk_table.h"
#include "swarmelsrv/transfer/peer_request.h"
#include "swarmelsrv/transfer/rate_window.h"
#include "swarmelsrv/transfer/rc4.h"

namespace swarmelsrv {

// The connection library as the download thread uses it.
class PeerNet {
 public:
  virtual ~PeerNet() = default;
  // 0 or 997 when the connect was started (it completes through the port), else the error.
  virtual uint32_t connect(uint64_t node, platform::CompletionPort* port, uintptr_t key,
                           swarmelconn::VOverlapped* overlapped) = 0;
  virtual int bind(int64_t socket, platform::CompletionPort* port, uintptr_t key) = 0;  // 0 or -1
  virtual int receive(int64_t socket, char* buffer, uint32_t length, swarmelconn::VOverlapped* overlapped) = 0;
  virtual int send(int64_t socket, const char* buffer, uint32_t length) = 0;  // bytes sent or -1
  virtual void close(int64_t socket) = 0;
  // The peer's IPv4 address (network order) when the socket has one.
  virtual bool peer_address(int64_t socket, uint32_t* address) = 0;
  virtual std::string peer_text(uint64_t node) = 0;
};

// The connection library's own calls (vnet_*).
class VnetPeerNet final : public PeerNet {
 public:
  uint32_t connect(uint64_t node, platform::CompletionPort* port, uintptr_t key,
                   swarmelconn::VOverlapped* overlapped) override;
  int bind(int64_t socket, platform::CompletionPort* port, uintptr_t key) override;
  int receive(int64_t socket, char* buffer, uint32_t length, swarmelconn::VOverlapped* overlapped) override;
  int send(int64_t socket, const char* buffer, uint32_t length) override;
  void close(int64_t socket) override;
  bool peer_address(int64_t socket, uint32_t* address) override;
  std::string peer_text(uint64_t node) override;
};

// The folder store as the download thread uses it.
struct FolderFacts {
  uint8_t status = 0;             // the whole status byte
  std::u16string root;            // FolderRoot
  std::string state_file;         // the download path (text 2), UTF-8, may be empty
};
class DownloadFolders {
 public:
  virtual ~DownloadFolders() = default;
  virtual bool lookup(const uint8_t* content_id, FolderFacts& out) = 0;
  virtual uint32_t set_status(const uint8_t* content_id, uint32_t value) = 0;
};

// The settings words the thread reads while it runs (owned by the engine).
struct DownloadSettings {
  const std::atomic<uint32_t>* security = nullptr;
  const std::atomic<uint32_t>* connection_limit = nullptr;  // 1..256
  const std::atomic<uint32_t>* bandwidth = nullptr;         // bytes per second, < 4097 none
  const std::atomic<uint32_t>* lan_free = nullptr;
  const std::atomic<uint32_t>* no_disk = nullptr;
  const std::atomic<uint32_t>* max_connecting = nullptr;    // 1..32
  const std::atomic<uint64_t>* node_id = nullptr;
  const std::vector<uint32_t>* gateways = nullptr;          // IPv4, network order
  std::atomic<uint32_t>* more_peers = nullptr;              // raised when more peers would help
};

struct DownloadContext {
  PeerNet* net = nullptr;
  DownloadFolders* folders = nullptr;
  DownloadSettings settings;
  const Rc4Key* cipher = nullptr;
  const MsClock* clock = nullptr;
  SrvTiming timing;                 // the service's record; the core reads its download fields
  MemoryCounters* memory = nullptr;  // refreshed and logged on quiet ticks; null: logged as 0
  std::function<void(int level, const std::string& line)> log;          // the live-log channel
  std::function<void(const std::string& line)> service_log;             // the service's ring log
  // The file store's fs_open_folder (write-behind, writable) and fs_close_folder unless given:
  // tests put a folder object of their own around the real one.
  std::function<uint32_t(const uint8_t* id, const char* root, const char* state_file, IFolder** out)> open_folder;
  std::function<uint32_t(IFolder* folder)> close_folder;
};

class DownloadCore {
 public:
  static constexpr uint32_t kNoIndex = 0x76543210;
  static constexpr uint32_t kAnswered = 0x7FFF7FFF;
  static constexpr uint32_t kUnknownTimeLeft = 0x05265000;
  static constexpr uint32_t kStaleTimeLeft = 0x5260000;
  static constexpr uint32_t kNotInTable = 0x7FFFFFFF;

  struct Counters {
    std::atomic<uint64_t> bytes_received{0};
    std::atomic<uint32_t> rate{0}, max_rate{0};
    std::atomic<uint32_t> active{0}, max_active{0};
    std::atomic<uint32_t> records{0};
    std::atomic<uint64_t> udp_connects[3] = {};
  };

  DownloadCore(DownloadContext context, platform::CompletionPort& port);
  ~DownloadCore();
  DownloadCore(const DownloadCore&) = delete;
  DownloadCore& operator=(const DownloadCore&) = delete;

  uint32_t handle_message(QueueMessage& message, bool synchronous);
  void handle_completion(const platform::Completion& completion);
  // After every wait of the loop: the bandwidth pass and, every fourth pass, the maintenance tick.
  void after_wait();
  // The thread's exit: closes every socket, drains the port (waits of drain_wait_ms until it is
  // empty or gives key 0), closes every folder and frees the records. Entries of the port that
  // are not the core's (posted messages) go to `other`.
  void shutdown(uint32_t drain_wait_ms, const std::function<void(const platform::Completion&)>& other);

  const Counters& counters() const { return counters_; }

  // What tests look at.
  struct ConnectionView {
    bool exists = false;
    int64_t socket = -1;
    uint8_t operation = 0, kind = 0, retries = 0;
    uint64_t next_attempt = 0;
    size_t folders = 0;
  };
  ConnectionView connection(uint64_t key) const;
  size_t connection_count() const { return connections_.size(); }
  size_t folder_count() const { return table_.size(); }
  bool has_folder(const ContentId& id) const;
  // Requests sent per range entry of a folder's table (empty when none).
  std::vector<uint32_t> range_requests(const ContentId& id) const;
  void maintenance_tick() { maintain(now()); }

 private:
  struct Listed;
  struct Connection;
  struct Folder;
  struct IdOrder {
    bool operator()(const ContentId& a, const ContentId& b) const;
  };
  using Table = std::map<ContentId, std::unique_ptr<Folder>, IdOrder>;

  uint64_t now() const { return ctx_.clock->nowMs(); }
  void log(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void service_log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  std::string peer(const Connection& c);
  bool limited() const;
  uint32_t limit() const;

  // Messages.
  void folder_added(const QueueMessage& m);
  void source_added(const QueueMessage& m);
  uint32_t progress(QueueMessage& m);
  uint32_t folder_removed(const QueueMessage& m);

  // Records.
  Connection* find(uint64_t key) const;
  void close_and_retry(Connection& c, uint64_t at);
  void delete_record(Connection& c);
  void release_payload(Connection& c);
  void close_socket(Connection& c);  // the socket closed, active_ one less
  void forget_ask(Connection& c);
  void on_connect(Connection& c);
  void on_receive(Connection& c, uint32_t n);
  void on_write(uint64_t key, uint32_t result);
  void start_payload(Connection& c);
  void reply_complete(Connection& c);
  bool send_request(Connection& c, const PeerRequest& request);
  void drop_listed(Connection& c, const ContentId& id);
  Listed* listed(Connection& c, const ContentId& id);
  void remove_everywhere(const ContentId& id);
  void close_folder(Folder& f);
  void leave_table(const ContentId& id);
  void schedule_all(Connection& c);
  bool schedule(Connection& c);
  void bandwidth_pass(uint64_t t);
  void maintain(uint64_t t);
  void quiet_tick();
  void connect(Connection& c, uint64_t t);

  // Torrent fetch.
  enum class Step { kNext, kSent, kGone };
  Step fetch_torrent(Connection& c, Folder& f, Listed& l);
  void finish_container(Folder& f);
  void reject_container(Folder& f);
  void on_checksum_list(Connection& c, Folder& f);
  void on_chunk(Connection& c, Folder& f);

  // Data download.
  Step download(Connection& c, Folder& f, Listed& l, uint32_t& refill);
  bool open_folder(Connection& c, Folder& f);
  void finish_folder(Folder& f, bool success);
  void write_failed(Folder& f, uint32_t result, uint32_t sector);
  void on_bitmap(Connection& c, Folder& f);
  void on_range(Connection& c, Folder& f);

  DownloadContext ctx_;
  platform::CompletionPort& port_;
  Table table_;
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;
  std::vector<std::unique_ptr<Connection>> closing_;  // deleted while an operation was outstanding
  std::deque<uint64_t> bandwidth_queue_;
  RateWindow global_;
  Counters counters_;
  uint64_t last_tick_ = 0;
  uint32_t ticks_ = 0;
  int64_t debt_ = 0;
  uint32_t burst_ = 0;
  uint32_t active_ = 0, connecting_ = 0;
};

}  // namespace swarmelsrv
