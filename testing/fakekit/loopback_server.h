// Base of the test fakes: a TCP listener on a loopback address with one thread per accepted
// connection. A subclass implements serve(), which owns the connection until it returns (the base
// closes the socket afterwards unless serve() took it over by returning true).
//
// stop() (also run by the destructor of the subclass, which must call it first) wakes the accept
// thread, shuts every live connection down so blocked reads return, and joins all threads.
// Thread-safety: start/stop from one thread; port() and stopping() from any thread.
#pragma once

#include <atomic>
#include <cstddef>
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
  // Sleeps `ms` milliseconds, or less when stop() begins meanwhile (checked every 10 ms).
  void sleepUnlessStopping(int ms) const;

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
// Waits up to idleMs for the peer to send; when nothing came, shuts the connection down and
// returns true. idleMs <= 0 does not wait (returns false).
bool dropWhenIdle(int fd, int idleMs);

// Little-endian words of the fakes' wire formats.
inline uint32_t loadLe32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
inline void storeLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace fakekit
