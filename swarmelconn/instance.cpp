/*
 * Carries virtual connections over TCP sockets and reports results through completion ports, with
 * one epoll thread working next to the callers' threads. A call such as vrecv queues an operation
 * and tries it at once; what would block is resumed by the I/O thread when epoll signals the
 * socket. New connections first pass the handshake, a state machine in pump, and open after the
 * acceptor's side has agreed. One mutex guards the shared state and is released while waiting and
 * around accept callbacks. start must come before listen and connectPeer, and ioBind before
 * overlapped transfers.
 */
#include "swarmelconn/instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "enginecommon/log_writer.h"
#include "platform/thread.h"
#include "platform/win_error.h"
#include "swarmelconn/handshake.h"

namespace swarmelconn {
namespace {

// Each thread has its own last error, so a caller must read it on the thread whose call returned
// -1; successful calls leave the old value standing.
thread_local uint32_t tlsLastError = 0;
thread_local uint32_t tlsAcceptingAddress = 0;  // network order; set around an accept callback

// The low half of a connection's tag is its descriptor, which is not negative, so these two
// values, whose low halves are 0xFFFFFFFF and 0xFFFFFFFE, cannot match one.
constexpr uint64_t kWakeTag = ~0ull;
constexpr uint64_t kListenTag = ~0ull - 1;
constexpr uint32_t kMaxGather = 64;

uint64_t nowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

int fail(uint32_t code) {
  tlsLastError = code;
  return -1;
}

// Rejects the zero address, the broadcast address and multicast: a first byte of 224 to 239 leaves
// 0xE in the top four bits once the value is in host order.
bool usableAddress(uint32_t networkOrder) {
  uint32_t h = ntohl(networkOrder);
  return h != 0 && h != 0xFFFFFFFFu && (h >> 28) != 0xE;
}

// Result of a synchronous send, handed from whichever thread finishes the operation.
struct SyncResult {
  bool done = false;
  uint32_t code = 0;
  uint64_t bytes = 0;
};

// One queued receive or send. Exactly one of ov and sync is set: ov means completion through the
// port, sync means a thread is blocked in queueSend and holds the result on its stack. The
// caller's buffers are borrowed, not copied, until the operation completes.
struct Op {
  VOverlapped* ov = nullptr;
  SyncResult* sync = nullptr;
  // receive
  char* buf = nullptr;
  uint64_t len = 0;
  // send
  std::vector<iovec> iov;
  size_t iovIndex = 0;
  uint64_t done = 0;
};

// A connector walks kConnecting, kHelloOut, kAnswerIn, kOpen; an acceptor walks kHelloIn,
// kDeciding (skipped when no listener exists), kAnswerOut, kOpen. Phases before kOpen are counted
// in handshakes, and vrecv and vsend refuse a connection until it is kOpen.
enum class Phase { kConnecting, kHelloOut, kAnswerIn, kHelloIn, kDeciding, kAnswerOut, kOpen };

struct Conn {
  int fd = -1;
  uint64_t gen = 0;
  Phase phase = Phase::kOpen;
  bool connector = false;
  uint64_t deadline = 0;
  uint8_t hs[kHelloBytes] = {};
  size_t hsDone = 0;
  size_t hsSize = 0;
  // connector: where the connect completes
  platform::CompletionPort* connectPort = nullptr;
  uintptr_t connectKey = 0;
  VOverlapped* connectOv = nullptr;
  uint32_t kind = kKindDirect;
  // acceptor
  Hello hello;
  AnswerStatus answer = AnswerStatus::kOk;
  // open
  platform::CompletionPort* port = nullptr;
  uintptr_t key = 0;
  // Sticky: once the peer has ended its stream, later receives complete at once with 0 bytes.
  bool eof = false;
  std::deque<Op> recvs;
  std::deque<Op> sends;
};

struct Listener {
  platform::CompletionPort* port = nullptr;
  uintptr_t key = 0;
  AcceptCallback callback = nullptr;
  void* context = nullptr;
};

// The generation goes along with the descriptor because the number may belong to another
// connection by the time decide gets to it.
struct Decision {
  int fd;
  uint64_t gen;
};

// A blocking send of every byte on a socket that is not a virtual one (a tracker connection).
int plainSend(int fd, std::vector<iovec>& iov) {
  uint64_t sent = 0;
  size_t index = 0;
  while (index < iov.size()) {
    msghdr msg{};
    msg.msg_iov = iov.data() + index;
    msg.msg_iovlen = iov.size() - index;
    ssize_t r = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      // The descriptor may be non-blocking, so a full buffer is waited out here, a second at a
      // time, until all bytes are gone or a real error comes.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 1000);
        continue;
      }
      return fail(platform::errnoToWinsock(errno));
    }
    sent += static_cast<uint64_t>(r);
    size_t left = static_cast<size_t>(r);
    while (index < iov.size() && left >= iov[index].iov_len) left -= iov[index++].iov_len;
    // A partial write ends inside this piece: with pieces of 10 and 20 bytes and 15 sent, index is
    // 1 and the second piece goes on at byte 5 with 15 left.
    if (left) {
      iov[index].iov_base = static_cast<char*>(iov[index].iov_base) + left;
      iov[index].iov_len -= left;
    }
  }
  return static_cast<int>(sent);
}

}  // namespace

uint32_t lastError() { return tlsLastError; }
void setLastError(uint32_t code) { tlsLastError = code; }
uint32_t acceptingPeerAddress() { return tlsAcceptingAddress; }

void freeAccepted(AcceptedConnection* record) { delete record; }

struct Instance::Impl {
  explicit Impl(const Config& c) : config(c) {}

  Config config;
  mutable std::mutex mutex;
  // Serves two waits, synchronous senders in queueSend and shutdown waiting for an accept
  // callback, which is why it is signalled with notify_all and both waits test a condition.
  std::condition_variable syncDone;
  int epollFd = -1;
  int wakeFd = -1;
  int listenFd = -1;
  int spareFd = -1;  // given up to accept-and-close a connection when the process is out of fds
  uint16_t boundPort = 0;
  bool started = false;
  bool stopping = false;  // the I/O thread shall end
  bool shutDown = false;
  uint32_t state = kStateOff;
  uint64_t node = 0;
  uint32_t serverAddress = 0;
  uint32_t localAddress = 0;
  uint64_t nextGen = 1;
  // Number of connections not yet kOpen; at 0 nextTimeout and expire skip the walk over conns.
  // addConn raises it, setOpen and destroy lower it.
  size_t handshakes = 0;
  std::unordered_map<int, std::unique_ptr<Conn>> conns;
  std::map<uint16_t, Listener> listeners;
  std::unordered_map<uint64_t, AddressBlock> peers;
  std::vector<Decision> decisions;
  bool callbackRunning = false;  // an accept callback runs on the I/O thread without the lock
  std::thread::id ioThread;
  platform::Thread thread;

  // ---- helpers, all called with `mutex` held ----

  Conn* find(int64_t socket) {
    if (socket < 0 || socket > INT32_MAX) return nullptr;
    auto it = conns.find(static_cast<int>(socket));
    return it == conns.end() ? nullptr : it->second.get();
  }

  void wake() {
    uint64_t one = 1;
    ssize_t r = ::write(wakeFd, &one, sizeof one);
    (void)r;  // a full counter already wakes the thread
  }

  uint32_t addConn(std::unique_ptr<Conn> conn) {
    conn->gen = nextGen++;
    epoll_event ev{};
    // Edge-triggered: an event comes when readiness changes, so the pumps must read or write until
    // the kernel says EAGAIN or no work is queued. A new operation is therefore tried by the call
    // that queues it, as its edge may have passed long ago.
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = (conn->gen << 32) | static_cast<uint32_t>(conn->fd);
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, conn->fd, &ev) != 0) return platform::errnoToWinsock(errno);
    if (conn->phase != Phase::kOpen) ++handshakes;
    int fd = conn->fd;
    conns[fd] = std::move(conn);
    return 0;
  }

  void setOpen(Conn& c) {
    if (c.phase != Phase::kOpen) --handshakes;
    c.phase = Phase::kOpen;
  }

  void complete(Conn& c, Op& op, uint32_t code) {
    // The waiter's result lives on its stack; it cannot leave queueSend before the lock held here
    // is released.
    if (op.sync) {
      op.sync->done = true;
      op.sync->code = code;
      op.sync->bytes = op.done;
      syncDone.notify_all();
      return;
    }
    op.ov->code = code;
    // The socket field doubles as the byte count of a finished transfer. Both fields are filled
    // before the post, since another thread may pick up the record straight away.
    op.ov->socket = static_cast<int64_t>(op.done);
    if (uint32_t rc = c.port->post(static_cast<uint32_t>(op.done), c.key, op.ov))
      log_printf(0, "err(%u): swarmelconn: post of a completion on socket %d failed.\r\n", rc, c.fd);
  }

  void completeAll(Conn& c, std::deque<Op>& ops, uint32_t code) {
    while (!ops.empty()) {
      Op op = std::move(ops.front());
      ops.pop_front();
      complete(c, op, code);
    }
  }

  void completeConnect(Conn& c, uint32_t code, int64_t socket) {
    c.connectOv->code = code;
    c.connectOv->socket = socket;
    if (uint32_t rc = c.connectPort->post(0, c.connectKey, c.connectOv))
      log_printf(0, "err(%u): swarmelconn: post of a connect completion failed.\r\n", rc);
    c.connectOv = nullptr;
  }

  // Frees the Conn, so references to it are dead afterwards and callers must not touch it again.
  // Queued operations are not completed here; closeSocket does that first.
  void destroy(int fd) {
    auto it = conns.find(fd);
    if (it == conns.end()) return;
    Conn& c = *it->second;
    if (c.phase != Phase::kOpen) --handshakes;
    epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    conns.erase(it);
  }

  void failConnect(Conn& c, uint32_t code) {
    completeConnect(c, code, -1);
    destroy(c.fd);
  }

  // Moves the handshake bytes; true when the buffer is full (or emptied). Sets `broken` on EOF
  // or an error with its code.
  bool moveHandshake(Conn& c, bool out, uint32_t& broken) {
    // With 12 of 20 bytes in, EAGAIN returns false with broken still 0; the next event resumes at
    // offset 12 and asks for the other 8.
    while (c.hsDone < c.hsSize) {
      ssize_t r = out ? ::send(c.fd, c.hs + c.hsDone, c.hsSize - c.hsDone, MSG_NOSIGNAL)
                      : ::recv(c.fd, c.hs + c.hsDone, c.hsSize - c.hsDone, 0);
      if (r > 0) {
        c.hsDone += static_cast<size_t>(r);
      } else if (r == 0) {
        broken = platform::kWsaeConnReset;
        return false;
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return false;
      } else {
        broken = platform::errnoToWinsock(errno);
        return false;
      }
    }
    return true;
  }

  void startHandshakeBuffer(Conn& c, size_t size) {
    c.hsDone = 0;
    c.hsSize = size;
  }

  // Drives a connection as far as it goes without blocking.
  void pump(Conn& c) {
    uint32_t broken = 0;
    // Phases fall through while bytes keep moving, so one edge can carry a connector from connect
    // to open. c may be destroyed on return.
    switch (c.phase) {
      case Phase::kConnecting: {
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err == EINPROGRESS || err == EALREADY) return;
        if (err == 0) {
          // Still connecting when the socket is not yet writable.
          pollfd p{c.fd, POLLOUT, 0};
          if (::poll(&p, 1, 0) == 0) return;
        }
        if (err != 0) return failConnect(c, platform::errnoToWinsock(err));
        Hello hello;
        hello.node = node;
        hello.virtualPort = c.hello.virtualPort;
        hello.kind = c.kind;
        encodeHello(hello, c.hs);
        startHandshakeBuffer(c, kHelloBytes);
        c.phase = Phase::kHelloOut;
        // The handshake gets its own budget, counted from the completed connect.
        c.deadline = nowMs() + config.handshakeTimeoutMs;
        [[fallthrough]];
      }
      case Phase::kHelloOut:
        if (!moveHandshake(c, true, broken)) {
          if (broken) failConnect(c, broken);
          return;
        }
        startHandshakeBuffer(c, kAnswerBytes);
        c.phase = Phase::kAnswerIn;
        [[fallthrough]];
      case Phase::kAnswerIn: {
        if (!moveHandshake(c, false, broken)) {
          if (broken) failConnect(c, broken);
          return;
        }
        AnswerStatus status;
        // A malformed answer reports a reset; a refusal and a missing listener both report a
        // refused connection.
        if (!decodeAnswer(c.hs, c.hsSize, status)) return failConnect(c, platform::kWsaeConnReset);
        if (status != AnswerStatus::kOk) return failConnect(c, platform::kWsaeConnRefused);
        setOpen(c);
        // On success code carries the connection's kind, not 0, so the receiver tells success from
        // failure by the socket, which is -1 on failure.
        completeConnect(c, c.kind, c.fd);
        return;
      }
      case Phase::kHelloIn: {
        if (!moveHandshake(c, false, broken)) {
          if (broken) destroy(c.fd);
          return;
        }
        if (!decodeHello(c.hs, c.hsSize, c.hello)) {
          log_printf(4, "err: swarmelconn: bad handshake on socket %d, closed.\r\n", c.fd);
          return destroy(c.fd);
        }
        if (listeners.count(c.hello.virtualPort) == 0) {
          c.answer = AnswerStatus::kNoListener;
          return sendAnswer(c);
        }
        // The callback must run without the lock, which pump holds, so the connection is parked
        // for decide at the end of the event round.
        c.phase = Phase::kDeciding;
        decisions.push_back(Decision{c.fd, c.gen});
        return;
      }
      case Phase::kDeciding:
        return;
      case Phase::kAnswerOut:
        return sendAnswer(c, false);
      case Phase::kOpen:
        pumpRecv(c);
        pumpSend(c);
        return;
    }
  }

  // With first set, builds the answer; otherwise goes on with one partly sent. A refusal is also
  // sent in full before the close, so the connector learns that it was refused.
  void sendAnswer(Conn& c, bool first = true) {
    if (first) {
      encodeAnswer(c.answer, c.hs);
      startHandshakeBuffer(c, kAnswerBytes);
      c.phase = Phase::kAnswerOut;
    }
    uint32_t broken = 0;
    if (!moveHandshake(c, true, broken)) {
      if (broken) destroy(c.fd);
      return;
    }
    if (c.answer != AnswerStatus::kOk) return destroy(c.fd);
    auto it = listeners.find(c.hello.virtualPort);
    if (it == listeners.end()) return destroy(c.fd);  // the listener went away meanwhile
    // The receiver of the completion takes over the record, which is freed through freeAccepted.
    // It is posted before setOpen, but the lock held here makes a call on the new socket wait
    // until it is open.
    auto* record = new AcceptedConnection{c.hello.kind, 0, c.fd, c.hello.node};
    if (uint32_t rc = it->second.port->post(0, it->second.key, record)) {
      log_printf(0, "err(%u): swarmelconn: post of an accepted connection failed.\r\n", rc);
      delete record;
      return destroy(c.fd);
    }
    setOpen(c);
  }

  void pumpRecv(Conn& c) {
    while (!c.recvs.empty()) {
      Op& op = c.recvs.front();
      // A receive ends when its whole length is filled or the stream ends: 60 of 100 bytes stay
      // queued, and end of stream then completes them as 60 with code 0. Testing this before recv
      // also keeps a zero-length read from being taken for end of stream.
      if (op.done == op.len || c.eof) {
        Op done = std::move(op);
        c.recvs.pop_front();
        complete(c, done, 0);
        continue;
      }
      ssize_t r = ::recv(c.fd, op.buf + op.done, op.len - op.done, 0);
      if (r > 0) {
        op.done += static_cast<uint64_t>(r);
      } else if (r == 0) {
        c.eof = true;
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return;
      } else {
        // An error ends the whole queue, not just the front; bytes already received are still
        // reported with the code.
        completeAll(c, c.recvs, platform::errnoToWinsock(errno));
        return;
      }
    }
  }

  void pumpSend(Conn& c) {
    while (!c.sends.empty()) {
      Op& op = c.sends.front();
      // An empty list, as a send of no bytes leaves, completes here without touching the socket.
      if (op.iovIndex == op.iov.size()) {
        Op done = std::move(op);
        c.sends.pop_front();
        complete(c, done, 0);
        continue;
      }
      msghdr msg{};
      msg.msg_iov = op.iov.data() + op.iovIndex;
      msg.msg_iovlen = op.iov.size() - op.iovIndex;
      ssize_t r = ::sendmsg(c.fd, &msg, MSG_NOSIGNAL);
      if (r >= 0) {
        op.done += static_cast<uint64_t>(r);
        size_t left = static_cast<size_t>(r);
        while (op.iovIndex < op.iov.size() && left >= op.iov[op.iovIndex].iov_len) {
          left -= op.iov[op.iovIndex].iov_len;
          ++op.iovIndex;
        }
        if (left > 0) {
          op.iov[op.iovIndex].iov_base = static_cast<char*>(op.iov[op.iovIndex].iov_base) + left;
          op.iov[op.iovIndex].iov_len -= left;
        }
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return;
      } else {
        completeAll(c, c.sends, platform::errnoToWinsock(errno));
        return;
      }
    }
  }

  void acceptAll() {
    for (;;) {
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if ((errno == EMFILE || errno == ENFILE) && spareFd >= 0) {
          // Take the connection off the queue and drop it, or the listener would stay readable.
          log_printf(0, "err(%u): swarmelconn: out of descriptors, incoming connection dropped.\r\n",
                     platform::errnoToWinsock(errno));
          ::close(spareFd);
          int dropped = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
          if (dropped >= 0) ::close(dropped);
          spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
          continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
          log_printf(0, "err(%u): swarmelconn: accept failed.\r\n", platform::errnoToWinsock(errno));
        return;
      }
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto conn = std::make_unique<Conn>();
      conn->fd = fd;
      conn->phase = Phase::kHelloIn;
      conn->deadline = nowMs() + config.handshakeTimeoutMs;
      startHandshakeBuffer(*conn, kHelloBytes);
      Conn* raw = conn.get();
      if (uint32_t rc = addConn(std::move(conn))) {
        log_printf(0, "err(%u): swarmelconn: cannot watch an accepted socket.\r\n", rc);
        ::close(fd);
        continue;
      }
      // The Hello may have arrived before the socket was watched, so it is tried right away.
      pump(*raw);
    }
  }

  int nextTimeout() {
    if (handshakes == 0) return -1;
    uint64_t now = nowMs(), next = UINT64_MAX;
    for (auto& [fd, c] : conns)
      if (c->phase != Phase::kOpen && c->phase != Phase::kDeciding && c->deadline < next) next = c->deadline;
    if (next == UINT64_MAX) return -1;
    // 0 for an overdue deadline, otherwise the distance in milliseconds: 200 ms ahead gives 200,
    // while 90 s is cut to 60000 and the loop computes again.
    return next <= now ? 0 : static_cast<int>(std::min<uint64_t>(next - now, 60000));
  }

  void expire() {
    if (handshakes == 0) return;
    uint64_t now = nowMs();
    std::vector<int> late;
    for (auto& [fd, c] : conns)
      if (c->phase != Phase::kOpen && c->phase != Phase::kDeciding && c->deadline <= now) late.push_back(fd);
    for (int fd : late) {
      Conn& c = *conns[fd];
      if (c.connector) {
        failConnect(c, platform::kWsaeTimedOut);
      } else {
        log_printf(4, "err: swarmelconn: handshake time-out on socket %d, closed.\r\n", fd);
        destroy(fd);
      }
    }
  }

  // Runs the accept callbacks of connections whose handshake arrived; the lock is released
  // around each callback.
  void decide(std::unique_lock<std::mutex>& lock) {
    while (!decisions.empty()) {
      Decision d = decisions.back();
      decisions.pop_back();
      Conn* c = find(d.fd);
      if (!c || c->gen != d.gen || c->phase != Phase::kDeciding) continue;
      auto it = listeners.find(c->hello.virtualPort);
      if (it == listeners.end()) {
        c->answer = AnswerStatus::kNoListener;
        sendAnswer(*c);
        continue;
      }
      // Copies, because the map entries may change or vanish while the lock is released.
      Listener l = it->second;
      Hello hello = c->hello;
      int verdict = 0;
      if (l.callback) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const bool known = ::getpeername(c->fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
                           peer.sin_family == AF_INET;
        callbackRunning = true;
        lock.unlock();
        // acceptingPeerAddress returns this inside the callback, on this thread; outside one it is
        // 0.
        tlsAcceptingAddress = known ? peer.sin_addr.s_addr : 0;
        verdict = l.callback(hello.node, hello.kind, l.context);
        tlsAcceptingAddress = 0;
        lock.lock();
        callbackRunning = false;
        syncDone.notify_all();
      }
      // Looked up again, as a callback that calls shutdown, for example, removes the pending
      // connections.
      c = find(d.fd);
      if (!c || c->gen != d.gen || c->phase != Phase::kDeciding) continue;
      // A verdict of -1 refuses; other values, and a listener without a callback, accept.
      c->answer = verdict == -1 ? AnswerStatus::kRefused : AnswerStatus::kOk;
      sendAnswer(*c);
    }
  }

  void run() {
    epoll_event events[64];
    std::unique_lock<std::mutex> lock(mutex);
    ioThread = std::this_thread::get_id();
    while (!stopping) {
      // A connect added after this value is taken writes to wakeFd, so epoll_wait returns and the
      // new deadline is counted.
      int timeout = nextTimeout();
      lock.unlock();
      int n = epoll_wait(epollFd, events, 64, timeout);
      lock.lock();
      if (n < 0 && errno != EINTR) {
        log_printf(0, "err(%u): swarmelconn: epoll_wait failed.\r\n", platform::errnoToWinsock(errno));
        break;
      }
      for (int i = 0; i < n; ++i) {
        uint64_t tag = events[i].data.u64;
        if (tag == kWakeTag) {
          uint64_t v;
          ssize_t r = ::read(wakeFd, &v, sizeof v);
          (void)r;
        } else if (tag == kListenTag) {
          if (listenFd >= 0) acceptAll();
        } else {
          Conn* c = find(static_cast<int>(tag & 0xFFFFFFFFu));
          // An earlier event of the same batch may have closed this descriptor and a new
          // connection taken its number; the generation tells them apart.
          if (c && c->gen == (tag >> 32)) pump(*c);
        }
      }
      expire();
      // Comes after the events, so connections parked in this round are decided before the loop
      // sleeps again.
      decide(lock);
    }
  }

  int queueSend(int64_t socket, std::vector<iovec> iov, VOverlapped* ov) {
    std::unique_lock<std::mutex> lock(mutex);
    Conn* c = find(socket);
    if (!c || c->phase != Phase::kOpen) return fail(platform::kWsaeNotSock);
    if (ov && !c->port) return fail(platform::kWsaeInval);
    SyncResult sync;
    Op op;
    op.ov = ov;
    op.sync = ov ? nullptr : &sync;
    for (auto& v : iov)
      if (v.iov_len) op.iov.push_back(v);
    c->sends.push_back(std::move(op));
    pumpSend(*c);
    if (ov) return 0;
    // Sleeps with the lock released until a pump, closeSocket or cleanup marks the result done.
    syncDone.wait(lock, [&] { return sync.done; });
    if (sync.code) return fail(sync.code);
    return static_cast<int>(sync.bytes);
  }
};

Instance::Instance(const Config& config) : impl_(std::make_unique<Impl>(config)) { impl_->node = config.node; }

Instance::~Instance() { cleanup(); }

uint32_t Instance::start() {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.mutex);
  if (m.started) return 0;
  m.epollFd = epoll_create1(EPOLL_CLOEXEC);
  m.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m.epollFd < 0 || m.wakeFd < 0) {
    uint32_t rc = platform::errnoToWinsock(errno);
    log_printf(0, "err(%u): swarmelconn: cannot create the I/O thread's descriptors.\r\n", rc);
    return rc;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeTag;
  epoll_ctl(m.epollFd, EPOLL_CTL_ADD, m.wakeFd, &ev);
  m.spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  m.started = true;
  // run first takes the mutex held here, so the thread begins its work after start has finished
  // setting up.
  m.thread = platform::Thread([&m] { m.run(); }, "swarmelconn-io");
  return 0;
}

// clear drops the server address alone; a zero local keeps the local address of an earlier call.
void Instance::setServer(uint32_t server, uint32_t local, uint32_t, uint32_t clear) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (clear) {
    impl_->serverAddress = 0;
    return;
  }
  impl_->serverAddress = server;
  if (local) impl_->localAddress = local;
}

// No server is asked: the call takes over the node id, cut to its mask, and later Hellos carry it.
// logoff resets the state but keeps the node.
int Instance::login(const BuddyItem& item, const char*, const char16_t*) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->node = item.node & kNodeMask;
  impl_->state = kStateLoggedIn;
  return 0;
}

uint32_t Instance::state() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->state;
}

int Instance::logoff() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->state = kStateOff;
  return 0;
}

int Instance::listen(uint16_t virtualPort, platform::CompletionPort* port, uintptr_t key, AcceptCallback callback,
                     void* context) {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.mutex);
  if (!m.started || m.shutDown) return fail(platform::kWsaNotInitialised);
  if (!port) return fail(platform::kWsaeInval);
  // Virtual ports share one TCP listener, created by the first call and told apart by the port in
  // the Hello. A second call for the same virtual port replaces its listener.
  if (m.listenFd < 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(platform::errnoToWinsock(errno));
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = m.config.bindAddress;
    a.sin_port = htons(m.config.localPort);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      uint32_t rc = platform::errnoToWinsock(errno);
      log_printf(0, "err(%u): swarmelconn: cannot listen on port %u.\r\n", rc, m.config.localPort);
      ::close(fd);
      return fail(rc);
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenTag;
    if (epoll_ctl(m.epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
      uint32_t rc = platform::errnoToWinsock(errno);
      ::close(fd);
      return fail(rc);
    }
    m.listenFd = fd;
    // Read back from the socket, so a configured port of 0 yields the number the system chose.
    m.boundPort = ntohs(a.sin_port);
  }
  m.listeners[virtualPort] = Listener{port, key, callback, context};
  return 0;
}

int Instance::connectPeer(uint64_t node, uint16_t virtualPort, uint32_t, platform::CompletionPort* port,
                          uintptr_t key, VOverlapped* ov) {
  Impl& m = *impl_;
  if (!port || !ov) return fail(platform::kWsaeInval);
  std::lock_guard<std::mutex> lock(m.mutex);
  if (!m.started || m.shutDown) return fail(platform::kErrorOperationAborted);
  // From here on failures arrive as a completion with socket -1 while the call returns 0; -1 comes
  // back for bad arguments, a stopped instance or a failed post.
  auto now = [&](uint32_t code) {
    ov->code = code;
    ov->socket = -1;
    if (uint32_t rc = port->post(0, key, ov)) return fail(rc);
    return 0;
  };
  auto it = m.peers.find(node & kNodeMask);
  if (it == m.peers.end()) return now(platform::kErrorNotFound);
  const AddressBlock& b = it->second;
  if (!usableAddress(b.address2) || b.word2 == 0) return now(platform::kWsaeAddrNotAvail);

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return now(platform::errnoToWinsock(errno));
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (m.config.bindAddress) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = m.config.bindAddress;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      uint32_t rc = platform::errnoToWinsock(errno);
      ::close(fd);
      return now(rc);
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = b.address2;
  a.sin_port = htons(b.word2);
  // EINPROGRESS is the normal non-blocking result; an immediate connect goes the same way and pump
  // finds it done on the first event.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    uint32_t rc = platform::errnoToWinsock(errno);
    ::close(fd);
    return now(rc);
  }
  auto conn = std::make_unique<Conn>();
  conn->fd = fd;
  conn->connector = true;
  conn->phase = Phase::kConnecting;
  conn->deadline = nowMs() + m.config.connectTimeoutMs;
  conn->connectPort = port;
  conn->connectKey = key;
  conn->connectOv = ov;
  conn->kind = m.config.forceKind ? m.config.forceKind : kKindDirect;
  conn->hello.virtualPort = virtualPort;
  if (uint32_t rc = m.addConn(std::move(conn))) {
    ::close(fd);
    return now(rc);
  }
  m.wake();  // the I/O thread recomputes its time-out
  return 0;
}

int Instance::ioBind(int64_t socket, platform::CompletionPort* port, uintptr_t key) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Conn* c = impl_->find(socket);
  if (!c || c->phase != Phase::kOpen) return fail(platform::kWsaeNotSock);
  if (!port) return fail(platform::kWsaeInval);
  // complete reads port and key when an operation finishes, so binding again also redirects the
  // ones still queued.
  c->port = port;
  c->key = key;
  return 0;
}

int Instance::vrecv(int64_t socket, char* buffer, uint32_t length, VOverlapped* ov) {
  if (!ov || (!buffer && length)) return fail(platform::kWsaeFault);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Conn* c = impl_->find(socket);
  if (!c || c->phase != Phase::kOpen) return fail(platform::kWsaeNotSock);
  if (!c->port) return fail(platform::kWsaeInval);
  Op op;
  op.ov = ov;
  op.buf = buffer;
  op.len = length;
  c->recvs.push_back(std::move(op));
  // Data already waiting is taken now, yet the result still goes through the port, and the return
  // value 0 means just that the receive was accepted.
  impl_->pumpRecv(*c);
  return 0;
}

int Instance::vsend(int64_t socket, const char* buffer, uint32_t length, VOverlapped* ov) {
  VBuf one{length, buffer};
  return vsend(socket, &one, 1, ov);
}

int Instance::vsend(int64_t socket, const VBuf* buffers, uint32_t count, VOverlapped* ov) {
  if (count > kMaxGather || (count && !buffers)) return fail(platform::kWsaeInval);
  std::vector<iovec> iov;
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!buffers[i].buf && buffers[i].len) return fail(platform::kWsaeFault);
    iov.push_back(iovec{const_cast<char*>(buffers[i].buf), buffers[i].len});
    total += buffers[i].len;
  }
  // The byte count is returned as an int, so a larger total could not be reported.
  if (total > INT32_MAX) return fail(platform::kWsaeMsgSize);
  bool ours;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    ours = impl_->find(socket) != nullptr;
  }
  // A synchronous send on a descriptor this instance does not know goes out as a plain socket
  // write. With an overlapped record it goes on to queueSend and fails as not a socket.
  if (!ours && !ov && socket >= 0 && socket <= INT32_MAX) return plainSend(static_cast<int>(socket), iov);
  return impl_->queueSend(socket, std::move(iov), ov);
}

int Instance::getSockName(int64_t socket, sockaddr* name, socklen_t* length) {
  if (!name || !length || *length < static_cast<socklen_t>(sizeof(sockaddr_in))) return fail(platform::kWsaeFault);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->find(socket)) return fail(platform::kWsaeNotSock);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = impl_->config.advertiseAddress ? impl_->config.advertiseAddress : impl_->localAddress;
  a.sin_port = 1;  // read as the rate multiplier: 1 leaves the budget as it is
  std::memcpy(name, &a, sizeof a);
  *length = sizeof a;
  return 0;
}

int Instance::getPeerInfo(BuddyItemEx& item) const {
  const Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.mutex);
  uint64_t node = item.node & kNodeMask;
  // The own node is answered from the settings, not from peers, and gives 0 while no address is
  // known.
  if (node == m.node) {
    uint32_t address = m.config.advertiseAddress ? m.config.advertiseAddress : m.localAddress;
    if (!address) return 0;
    item.block = AddressBlock{};
    item.block.address1 = item.block.address2 = address;
    item.block.word2 = m.config.localPort ? m.config.localPort : m.boundPort;
    return 1;
  }
  auto it = m.peers.find(node);
  if (it == m.peers.end()) return 0;
  item.block = it->second;
  return 1;
}

int Instance::setPeerInfo(const BuddyItemEx& item) {
  // A record of size 32 with node 0 carries a tracker flag that has no use here.
  if (item.node == 0 || (item.node & ~kNodeMask) != 0) return 0;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // connectPeer finds its target here, so this must come before it; a repeated call replaces the
  // block.
  impl_->peers[item.node] = item.block;
  return 1;
}

int Instance::closeSocket(int64_t socket) {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.mutex);
  Conn* c = m.find(socket);
  if (!c || c->phase != Phase::kOpen) return fail(platform::kWsaeNotSock);
  // Operations are completed before the Conn that holds them is freed; otherwise a synchronous
  // sender would wait for ever.
  m.completeAll(*c, c->recvs, platform::kErrorOperationAborted);
  m.completeAll(*c, c->sends, platform::kErrorOperationAborted);
  m.destroy(c->fd);
  return 0;
}

void Instance::shutdown() {
  Impl& m = *impl_;
  std::unique_lock<std::mutex> lock(m.mutex);
  // Set before the wait, so listen and connectPeer are refused while the lock is released there.
  m.shutDown = true;
  // Once shutdown returns, no accept callback runs any more: its context may go away.
  if (std::this_thread::get_id() != m.ioThread) m.syncDone.wait(lock, [&] { return !m.callbackRunning; });
  if (m.listenFd >= 0) {
    epoll_ctl(m.epollFd, EPOLL_CTL_DEL, m.listenFd, nullptr);
    ::close(m.listenFd);
    m.listenFd = -1;
  }
  m.listeners.clear();
  // Handshakes still under way are ended, while open connections stay usable until closeSocket or
  // cleanup.
  std::vector<int> pending;
  for (auto& [fd, c] : m.conns)
    if (c->phase != Phase::kOpen) pending.push_back(fd);
  for (int fd : pending) {
    Conn& c = *m.conns[fd];
    if (c.connector) m.failConnect(c, platform::kErrorOperationAborted);
    else m.destroy(fd);
  }
}

void Instance::cleanup() {
  Impl& m = *impl_;
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!m.started) return;
    m.stopping = true;
    m.wake();
  }
  // Joined without the lock, because run needs it to see stopping and leave.
  m.thread.join();
  std::lock_guard<std::mutex> lock(m.mutex);
  for (auto& [fd, c] : m.conns) {
    // Synchronous senders still wait: release them; ports are not posted to any more.
    for (Op& op : c->sends)
      if (op.sync) m.complete(*c, op, platform::kErrorOperationAborted);
    ::close(fd);
  }
  m.conns.clear();
  m.handshakes = 0;
  for (int* fd : {&m.listenFd, &m.wakeFd, &m.epollFd, &m.spareFd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  m.started = false;
}

// 0 until the first listen has bound a socket.
uint16_t Instance::boundPort() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->boundPort;
}

}  // namespace swarmelconn
