/*
 * Turns the connection library's overlapped calls into blocking ones: an operation is posted
 * together with a completion port, and the caller waits on that port. A Link owns the library
 * instance, and a Conn wraps one connected socket of it, so a Conn must be gone before its Link
 * is. serve() starts one acceptor thread that gives each accepted socket to a worker thread, and
 * stop() winds these threads down.
 */
#include "testing/fake-peer/peer_link.h"

#include <sys/socket.h>

#include "platform/win_error.h"

namespace fakepeer {

namespace {
constexpr uint16_t kVirtualPort = 23107;
constexpr uint64_t kEngineNode = 1;  // the one node this link connects to
}  // namespace

Conn::Conn(Link& link, int64_t socket) : link_(link), socket_(socket) {
  link_.instance().ioBind(socket_, &port_, 1);
}

Conn::~Conn() { close(); }

bool Conn::sendAll(const void* a, size_t na, const void* b, size_t nb) {
  swarmelconn::VBuf buffers[2] = {{uint32_t(na), static_cast<const char*>(a)}, {uint32_t(nb), static_cast<const char*>(b)}};
  // A null b sends one buffer only. A short count is a failure: 32 header bytes with 100 of
  // payload must return 132.
  const int sent = link_.instance().vsend(socket_, buffers, b ? 2 : 1, nullptr);
  return sent >= 0 && size_t(sent) == na + nb;
}

int64_t Conn::receive(void* buffer, size_t n, uint32_t timeoutMs) {
  if (socket_ < 0) return 0;
  swarmelconn::VOverlapped ov;
  if (link_.instance().vrecv(socket_, static_cast<char*>(buffer), uint32_t(n), &ov) != 0) return 0;
  auto done = port_.get(timeoutMs);
  // A time-out ends the connection for good: socket_ becomes -1, so a later receive() returns 0,
  // as at end of stream.
  if (!done) {
    close();  // completes the receive with 995 into our port before the buffer goes
    port_.get(1000);
    return -1;
  }
  return int64_t(done->bytes);  // fewer than n: end of stream or an error
}

void Conn::halfClose() {
  if (socket_ >= 0) ::shutdown(int(socket_), SHUT_WR);
}

// May be called repeatedly; the destructor calls it again after an explicit close or a time-out.
void Conn::close() {
  if (socket_ < 0) return;
  link_.instance().closeSocket(socket_);
  socket_ = -1;
}

swarmelconn::Config Link::config(uint64_t node, uint32_t bindAddress, uint16_t listenPort) {
  swarmelconn::Config c;
  c.node = node;
  c.bindAddress = bindAddress;
  c.localPort = listenPort;
  return c;
}

Link::Link(uint64_t node, uint32_t bindAddress, uint16_t listenPort)
    : instance_(config(node, bindAddress, listenPort)) {}

Link::~Link() { stop(); }

uint32_t Link::start() { return instance_.start(); }

std::unique_ptr<Conn> Link::connect(uint32_t address, uint16_t port, uint32_t* error) {
  swarmelconn::BuddyItemEx peer;
  peer.node = kEngineNode;
  peer.block.address1 = peer.block.address2 = address;
  peer.block.word2 = port;
  // The address must be entered first, because connectPeer() is given only the node id and the
  // virtual port.
  instance_.setPeerInfo(peer);
  platform::CompletionPort p;
  swarmelconn::VOverlapped ov;
  if (instance_.connectPeer(kEngineNode, kVirtualPort, 5, &p, 1, &ov) != 0) {
    *error = swarmelconn::lastError();
    return nullptr;
  }
  auto done = p.get(30000);
  if (!done || ov.socket < 0) {
    *error = done ? ov.code : platform::kErrorTimeout;
    return nullptr;
  }
  *error = 0;
  return std::make_unique<Conn>(*this, ov.socket);
}

uint32_t Link::serve(OnConnection onConnection) {
  if (instance_.listen(kVirtualPort, &acceptPort_, 0, [](uint64_t, uint32_t, void*) { return 0; }, nullptr) != 0)
    return swarmelconn::lastError();
  acceptor_ = std::thread([this, onConnection] {
    while (!stopping_) {
      // The short wait bounds how long stop() waits for this loop to see stopping_.
      auto done = acceptPort_.get(200);
      if (!done) continue;
      auto* record = static_cast<swarmelconn::AcceptedConnection*>(done->overlapped);
      const int64_t socket = record->socket;
      swarmelconn::freeAccepted(record);
      if (socket < 0) continue;
      {
        std::lock_guard g(mutex_);
        // Registered before the worker starts, so that once stop() has joined the acceptor it
        // finds the socket here even if the worker has not yet run.
        serving_.insert(socket);
      }
      workers_.emplace_back([this, socket, onConnection] {
        Conn conn(*this, socket);
        onConnection(conn);
        std::lock_guard g(mutex_);
        serving_.erase(socket);
      });
    }
  });
  return 0;
}

void Link::stop() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  instance_.shutdown();
  {
    // A worker waiting for a request gets its end of stream.
    std::lock_guard g(mutex_);
    for (int64_t s : serving_) ::shutdown(int(s), SHUT_RDWR);
  }
  // The lock is released before the joins, since each worker takes mutex_ to erase its socket.
  // workers_ itself needs no lock here: the acceptor, its only other user, has already been
  // joined.
  for (auto& w : workers_)
    if (w.joinable()) w.join();
  workers_.clear();
  instance_.cleanup();
}

}  // namespace fakepeer
