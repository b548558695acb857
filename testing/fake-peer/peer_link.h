// The scripted peer's transport: one instance of the connection library (the same handshake as
// the engines speak), with blocking calls for a script.
//
//  - Link(node, bindAddress, listenPort): own node id, the address sockets bind (network
//    order, 0 any), the TCP port to listen on (0: ephemeral, boundPort() tells).
//  - connect(address, port, error): a connection to the engine at address:port (any node id
//    stands for it), or -1 with the connect completion's code in error.
//  - Conn: sendAll (synchronous, whole buffers), receive (exactly n bytes, fewer only at end of
//    stream or on an error; false on a time-out), halfClose (no more bytes from us), close.
//  - serve(onConnection): listens on virtual port 23107 and calls onConnection on a thread of its
//    own for every accepted connection, until stop().
//
// Thread-safety: a Link may be used from several threads; one Conn by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/completion_port.h"
#include "swarmelconn/instance.h"

namespace fakepeer {

class Link;

class Conn {
 public:
  Conn(Link& link, int64_t socket);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool sendAll(const void* a, size_t na, const void* b = nullptr, size_t nb = 0);
  // Bytes received into buffer; -1 on a time-out.
  int64_t receive(void* buffer, size_t n, uint32_t timeoutMs);
  void halfClose();
  void close();
  int64_t socket() const { return socket_; }

 private:
  Link& link_;
  int64_t socket_;
  platform::CompletionPort port_;
};

class Link {
 public:
  Link(uint64_t node, uint32_t bindAddress, uint16_t listenPort);
  ~Link();
  uint32_t start();
  std::unique_ptr<Conn> connect(uint32_t address, uint16_t port, uint32_t* error);
  using OnConnection = std::function<void(Conn&)>;
  uint32_t serve(OnConnection onConnection);
  void stop();
  uint16_t boundPort() const { return instance_.boundPort(); }
  swarmelconn::Instance& instance() { return instance_; }

 private:
  static swarmelconn::Config config(uint64_t node, uint32_t bindAddress, uint16_t listenPort);
  swarmelconn::Instance instance_;
  platform::CompletionPort acceptPort_;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::set<int64_t> serving_;
};

}  // namespace fakepeer
