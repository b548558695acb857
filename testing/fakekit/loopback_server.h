// Base of the test fakes: a TCP listener on a loopback address with one thread per accepted
// connection. A subclass implements serve(), which owns the connection until it returns (the base
// closes the socket afterwards unless serve() took it over by returning true).
//
// stop() (also run by the destructor of the subclass, which must call it first) wakes the accept
// thread, shuts every live connection down so blocked reads return, and joins all threads.
// Thread-safety: start/stop from one thread; port() and stopping() from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace fakekit {

class LoopbackServer {
 public:
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  virtual ~LoopbackServer();

  // Binds and listens (port 0 picks a free port); throws std::runtime_error on failure.
  void start(const std::string& address, uint16_t port);
  void stop();
  uint16_t port() const { return port_; }
  bool stopping() const { return stopping_; }

 protected:
  LoopbackServer() = default;
  // Runs on the connection's own thread. Return true when the fd was closed by serve() itself.
  virtual bool serve(int fd) = 0;

 private:
  struct Conn {
    int fd;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void acceptLoop();
  void reapFinished();

  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::mutex mutex_;
  std::list<Conn> conns_;
};

// Helpers for subclasses (all retry on EINTR, never raise SIGPIPE).
bool sendAll(int fd, const void* data, size_t size);
// Reads exactly `size` bytes; false on close or error.
bool recvAll(int fd, void* data, size_t size);
// Closes with a reset instead of an orderly shutdown.
void closeWithReset(int fd);

}  // namespace fakekit
