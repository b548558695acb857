// RpcServer: the listening side of the folder-manager RPC for one implementation.
//
// Contract:
//  - listen(options, impl, out): removes a stale socket file, binds options.socketPath with
//    owner-only rights and listens; nothing is accepted before start(). 0 or a Win32 code.
//    The caller makes sure no other server uses the path (the service holds its instance lock).
//  - start(): accepts connections on a thread of its own. Each connection gets a thread: the
//    peer's user is checked first (admitPeer over peerUid, both replaceable for tests) and a
//    refused peer's hello is answered with kEAccessDenied and the connection closed; then calls
//    are read one at a time (at most maxCallBytes each; a longer frame closes that connection
//    only), dispatched to impl and answered.
//  - liveConnections(): admitted connections still open. onConnectionCount, when set, is called
//    with the new count after each change (from the connection's thread), one call at a time
//    and in the order of the changes.
//  - stop(): no new connections, every open one is shut down, all threads joined, the socket
//    file removed (unless another server has replaced it). A call running inside impl is
//    finished first. Also run by the destructor.
//
// Thread-safety: listen/start/stop from one owning thread; liveConnections from any thread;
// impl is called from many threads at once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "swarmelrpc/folder_manager.h"
#include "swarmelrpc/frame_io.h"

namespace swarmelrpc {

struct ServerOptions {
  std::string socketPath;
  uint32_t maxCallBytes = kMaxCallBytes;
  // Seams of the credential rule: who the peer is, and whether it may call.
  std::function<bool(int fd, uid_t& uid)> peerUid;
  std::function<bool(uid_t peer)> admit;
  std::function<void(size_t live)> onConnectionCount;
};

class RpcServer {
 public:
  static uint32_t listen(ServerOptions options, IFolderManager& impl, std::unique_ptr<RpcServer>& out);
  ~RpcServer();
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;

  void start();
  void stop();
  size_t liveConnections() const { return live_.load(); }

 private:
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  RpcServer(ServerOptions options, IFolderManager& impl, int fd)
      : options_(std::move(options)), impl_(impl), listenFd_(fd) {}
  void acceptLoop();
  void serve(Connection& c);
  void countChanged(int delta);
  void reapFinished();

  ServerOptions options_;
  IFolderManager& impl_;
  int listenFd_;
  dev_t socketDev_ = 0;  // the socket file this server made, so that it never removes another's
  ino_t socketIno_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;  // guards connections_ and stopping_
  std::list<Connection> connections_;
  bool stopping_ = false;
  std::mutex countMutex_;  // orders the count changes and their callbacks
  std::atomic<size_t> live_{0};
};

}  // namespace swarmelrpc
