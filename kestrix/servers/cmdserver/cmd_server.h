// CRavendockSvr: the local command server on TCP port 34567 (commands in gm_command_handler.h).
//
// Contract:
//  - Construction starts the server thread. Each pass listens when there is no listener yet
//    (bound to 127.0.0.1 with SO_REUSEADDR, backlog 5: its clients run on this PC), polls the
//    listener and every client for up to pollMs, accepts one connection, reads at most 1,024
//    bytes per readable client, cuts them into frames and serves them, and sends pending
//    replies. A failed bind or poll pauses stopWaitMs (30 ms) before the next try; otherwise
//    the next pass starts at once, and the stop event wakes the poll.
//  - A connection is admitted only when the kernel's socket table names a user the port admits
//    (cmd_port_users.h: root, kestrix's own user, config.ini [cmdport] users and groups) as the
//    owner of the client's socket; any other is closed unanswered, and logged with its uid at
//    most once per refusalLogMs (a minute) per uid, the next line giving how many went unlogged.
//  - Logs once where it listens and who may connect when the listener is first up, and each
//    problem of the [cmdport] lists at construction.
//  - At most maxClients (63) connections: a newer one closes the one idle for longest.
//  - Frames: a declared length below 40 drops the client's buffered bytes; an incomplete frame
//    declaring more than 65,536 bytes too. Complete frames with a wrong magic, version or
//    reserved word, or an unknown command, are passed over without a reply.
//  - Replies: a reply replaces the one not yet begun, so of several requests in one read only
//    the last is answered. Sockets are non-blocking: a reply that begun going out finishes in
//    order, later passes send the rest, and a client that never reads holds nobody up. A
//    receive of 0 or an error, a send error or a socket error closes the client.
//  - Stop(): sets the stop event, waits for the server thread, closes the listener, then stops
//    the folder-deletion threads (gm_delete_threads.h: 500 ms each, then abandoned). A second
//    call does nothing. The destructor stops and closes the remaining client connections.
//  - BytesServed(): the bytes read from all clients so far, counted once their frames have been
//    served (replies set), so a client can tell that what it sent went in one read of its own.
//
// Thread-safety: construction, Stop and destruction from one owner thread; BoundPort,
// ClientCount and BytesServed from any thread. Everything else runs on the server thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "kestrix/servers/cmdserver/cmd_port_users.h"
#include "kestrix/servers/cmdserver/gm_command_handler.h"
#include "kestrix/servers/cmdserver/gm_delete_threads.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace kestrix {

struct CmdServerTiming {
  uint32_t stopWaitMs = 30;
  uint32_t pollMs = 1000;
  uint32_t deleteJoinMs = 500;
  uint32_t folderPollMs = 1000;
  uint32_t refusalLogMs = 60000;
  // [servers] cmdserver_stop_wait_ms, cmdserver_poll_ms, cmdserver_delete_join_ms,
  // cmdserver_folder_poll_ms, cmdserver_refusal_log_ms of $KX_TIMING_FILE.
  static CmdServerTiming FromTimingFile();
};

struct CmdServerOptions {
  std::string bindAddress = "127.0.0.1";
  uint16_t port = 34567;  // 0: any free port (BoundPort tells which)
  size_t maxClients = 63;
  // Who may connect; unset: CmdPortUsers::FromConfig(config.ini, this process's user).
  std::optional<CmdPortUsers> users;
  CmdServerTiming timing;
  std::shared_ptr<CmdTaskControl> tasks;  // required
  std::shared_ptr<LocalGameDb> db;        // null: LocalGameDb::Instance()
  std::shared_ptr<CmdWindowNotifier> notifier;
  std::function<std::set<char16_t>()> gameDisks;     // null: [config] disk
  std::function<platform::DriveMap()> drives;        // null: [drives] of config.ini
};

class CRavendockSvr {
 public:
  explicit CRavendockSvr(CmdServerOptions options);
  ~CRavendockSvr();
  CRavendockSvr(const CRavendockSvr&) = delete;
  CRavendockSvr& operator=(const CRavendockSvr&) = delete;

  void Stop();
  // The listening port, 0 while there is no listener.
  uint16_t BoundPort() const { return boundPort_.load(); }
  size_t ClientCount() const { return clientCount_.load(); }
  uint64_t BytesServed() const { return bytesServed_.load(); }
  GmDeleteThreads& DeleteThreads() { return *threads_; }

 private:
  struct Client;
  struct Loop;

  CmdServerOptions options_;
  std::shared_ptr<platform::Event> stop_;
  std::unique_ptr<GmDeleteThreads> threads_;
  std::unique_ptr<Loop> loop_;
  platform::Thread thread_;
  std::mutex stopMutex_;
  std::atomic<uint16_t> boundPort_{0};
  std::atomic<size_t> clientCount_{0};
  std::atomic<uint64_t> bytesServed_{0};
};

}  // namespace kestrix
