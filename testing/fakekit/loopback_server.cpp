/*
 * Runs a TCP listener with one accept thread and one thread per connection, each calling the
 * subclass's serve(). The accept thread adds connections to a list and clears out finished ones
 * whenever a new one arrives. A mutex guards the list and the descriptors in it, and a pipe wakes
 * the accept thread for stopping. Shutdown goes in order: accept thread, live sockets, connection
 * threads, then the listener.
 */
#include "testing/fakekit/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace fakekit {

// Does nothing if the subclass has already stopped the server, since stop() returns once listenFd_
// is -1.
LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start(const std::string& address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
    throw std::runtime_error("fake server: bad address " + address);
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("fake server: socket failed");
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(listenFd_, 64) != 0) {
    // The text is taken before close(), which may change errno.
    std::string err = std::strerror(errno);
    close(listenFd_);
    listenFd_ = -1;
    throw std::runtime_error("fake server: cannot listen on " + address + ":" + std::to_string(port) +
                             ": " + err);
  }
  // Reads the address back because with port 0 the system picks the number during bind.
  socklen_t len = sizeof sa;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  if (pipe2(wakePipe_, O_CLOEXEC) != 0) throw std::runtime_error("fake server: pipe failed");
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

void LoopbackServer::acceptLoop() {
  while (!stopping_) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Held until c.thread is assigned: a connection that ends at once has to wait for the lock
    // before setting done, so it cannot be reaped half built.
    std::lock_guard<std::mutex> lock(mutex_);
    reapFinished();
    Conn& c = conns_.emplace_back();
    c.fd = fd;
    c.thread = std::thread([this, &c] {
      bool closed = serve(c.fd);
      std::lock_guard<std::mutex> l(mutex_);
      // Closing and clearing fd under the lock keeps stop() from shutting down a descriptor number
      // that has since been reused.
      if (!closed) close(c.fd);
      c.fd = -1;
      c.done = true;
    });
  }
}

void LoopbackServer::reapFinished() {
  for (auto it = conns_.begin(); it != conns_.end();) {
    if (it->done) {
      it->thread.join();
      it = conns_.erase(it);
    } else {
      ++it;
    }
  }
}

void LoopbackServer::stop() {
  if (listenFd_ < 0) return;
  stopping_ = true;
  char b = 1;
  (void)!write(wakePipe_[1], &b, 1);
  // Joined first, so no connection can be added while the list is walked below.
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Conn& c : conns_)
      if (c.fd >= 0) shutdown(c.fd, SHUT_RDWR);
  }
  // Joined without the lock, because each connection thread needs it to finish.
  for (Conn& c : conns_) c.thread.join();
  conns_.clear();
  close(listenFd_);
  close(wakePipe_[0]);
  close(wakePipe_[1]);
  listenFd_ = -1;
}

void LoopbackServer::sleepUnlessStopping(int ms) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stopping() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
}

bool sendAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool recvAll(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool dropWhenIdle(int fd, int idleMs) {
  if (idleMs <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  int r;
  while ((r = poll(&p, 1, idleMs)) < 0 && errno == EINTR) {
  }
  // Nonzero means data, a hangup or a poll error; only a full idle period drops the connection.
  if (r != 0) return false;
  shutdown(fd, SHUT_RDWR);
  return true;
}

void closeWithReset(int fd) {
  // Lingering with a zero timeout makes close() discard unsent data and send a reset.
  linger lg{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  close(fd);
}

}  // namespace fakekit
