// RpcServer: the listening side of the folder-manager RPC for one implementation.
//
// Contract:
//  - listen(options, impl, out): removes a stale socket file, binds options.socketPath with
//    owner-only rights and listens; nothing is accepted before start(). 0 or a Win32 code.
//    The caller makes sure no other server uses the path (the service holds its instance lock).
//  - start(): options.workers threads serve the connections (idle ones hold no thread). Each
//    connection belongs to one thread, the one with the fewest connections when it was accepted,
//    which waits for it in its own I/O set, reads each whole call, runs it and writes its reply:
//    threads share no lock and no wait set while serving. A call that runs long delays the other
//    connections of its thread (not those of the others). Any free thread accepts. The peer's user
//    is checked at accept (admitPeer over peerUid, both replaceable for tests, called under one
//    lock) and a refused peer's hello is answered with kEAccessDenied and the connection closed;
//    then calls are read (at most maxCallBytes each), one at a time per connection, dispatched to
//    impl and answered.
//  - A connection is closed at once, without an answer, on a hello that is not one (a frame
//    that does not parse, another magic, a length above maxCallBytes) and on a call longer
//    than maxCallBytes; after stallMs when it has not completed its hello, or when a call it
//    began is not complete stallMs after its first byte (a slow or stopped sender), or when it
//    takes no reply bytes for stallMs. An idle session (hello done, no call begun) is kept:
//    clients hold a connection per interface object for their whole life.
//  - At most maxConnections connections at once; a connection beyond is closed at accept.
//    Refusals and invalid hellos are logged once per caller's user per minute.
//  - liveConnections(): admitted connections still open. onConnectionCount, when set, is called
//    with the new count after each change, one call at a time and in the order of the changes.
//  - threads(): the threads the server runs now (for tests: bounded whatever the connections).
//  - stop(): no new connections, every open one is shut down, calls running inside impl are
//    finished first, all threads joined, the socket file removed (unless another server has
//    replaced it). Also run by the destructor.
//
// Thread-safety: listen/start/stop from one owning thread; liveConnections and threads from any
// thread; impl is called from the server's threads at once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/log_throttle.h"
#include "swarmelrpc/folder_manager.h"
#include "swarmelrpc/frame_io.h"

namespace swarmelrpc {

struct ServerOptions {
  std::string socketPath;
  uint32_t maxCallBytes = kMaxCallBytes;
  uint32_t stallMs = 10000;         // a hello or a begun call not complete this long: closed
  uint32_t workers = 8;             // the server's threads (a slow call, a port test, holds one)
  uint32_t maxConnections = 1024;   // connections at once, sessions or not
  // Seams of the credential rule: who the peer is, and whether it may call.
  std::function<bool(int fd, uid_t& uid)> peerUid;
  std::function<bool(uid_t peer)> admit;
  std::function<void(size_t live)> onConnectionCount;
  // Runs on the serving thread before each call, with the connection's descriptor (a test's fake names
  // the connection its calls come from).
  std::function<void(int fd)> beforeCall;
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

  size_t threads() const;

 private:
  struct Connection;
  struct Worker;

  RpcServer(ServerOptions options, IFolderManager& impl, int fd);
  enum class Step { kCall, kWait, kClose };
  void loop(Worker& w);
  void serve(Worker& w, Connection& c);
  bool serveCall(Connection& c);
  void acceptAll();
  Step readable(Connection& c, const char*& why);
  bool helloArrived(Connection& c, const char*& why);
  void expire(Worker& w);
  void closeConnection(Worker& w, Connection& c, const char* why);
  void countChanged(int delta);
  void logOnce(const std::string& key, const std::string& line);

  ServerOptions options_;
  IFolderManager& impl_;
  int listenFd_;
  int wakeFd_ = -1;
  dev_t socketDev_ = 0;  // the socket file this server made, so that it never removes another's
  ino_t socketIno_ = 0;
  std::vector<std::unique_ptr<Worker>> pool_;  // fixed from start() to stop()
  std::vector<std::thread> workers_;
  mutable std::mutex mutex_;  // guards workers_ and stopping_
  bool stopping_ = false;
  std::atomic<bool> stopFlag_{false};  // stopping_, read by the threads without the lock
  std::mutex acceptMutex_;  // one thread accepts at a time: the cap, the seams, the log
  std::atomic<size_t> open_{0};  // accepted connections not yet closed, sessions or not
  size_t nextWorker_ = 0;  // under acceptMutex_: where ties among the least loaded start
  std::mutex countMutex_;  // orders the count changes and their callbacks
  std::atomic<size_t> live_{0};
  platform::LogThrottle throttle_;
};

}  // namespace swarmelrpc
