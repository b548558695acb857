#include "swarmelrpc/server.h"

#include <spdlog/spdlog.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "platform/little_endian.h"
#include "platform/win_error.h"
#include "swarmelrpc/channel.h"
#include "swarmelrpc/endpoint.h"
#include "swarmelrpc/rpc.pb.h"
#include "swarmelrpc/skeleton.h"

namespace swarmelrpc {
namespace {

constexpr uint64_t kListenTag = UINT64_MAX;
constexpr uint64_t kWakeTag = UINT64_MAX - 1;

uint64_t nowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

// One accepted connection. Its descriptor is armed one-shot: the one thread that hears of it reads
// it, and when a whole call has arrived runs it and writes the reply before re-arming it.
struct RpcServer::Connection {
  int fd = -1;
  uid_t uid = static_cast<uid_t>(-1);
  bool known = false;      // the peer's user could be read
  bool admitted = false;   // ... and may call
  bool session = false;    // the hello was answered: a live connection
  bool busy = false;       // a thread runs its call
  uint8_t head[4] = {};
  size_t headGot = 0;
  bool inBody = false;
  std::string body;
  size_t bodyGot = 0;
  uint64_t deadline = 0;   // 0: none (an idle session)
  std::string who() const { return known ? "uid " + std::to_string(uid) : "unknown user"; }
};

RpcServer::RpcServer(ServerOptions options, IFolderManager& impl, int fd)
    : options_(std::move(options)), impl_(impl), listenFd_(fd) {}

uint32_t RpcServer::listen(ServerOptions options, IFolderManager& impl, std::unique_ptr<RpcServer>& out) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (options.socketPath.empty() || options.socketPath.size() >= sizeof addr.sun_path)
    return platform::kErrorFilenameExceedRange;
  std::memcpy(addr.sun_path, options.socketPath.c_str(), options.socketPath.size() + 1);
  struct stat st {};
  if (::lstat(options.socketPath.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      spdlog::error("rpc {}: exists and is no socket", options.socketPath);
      return platform::kErrorAlreadyExists;
    }
    ::unlink(options.socketPath.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return platform::errnoToWin32(errno);
  // Owner-only from the start: no moment in which another user could connect.
  const mode_t old = ::umask(077);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int bindErr = errno;
  ::umask(old);
  if (bound != 0 || ::listen(fd, 128) != 0) {
    const int err = bound != 0 ? bindErr : errno;
    spdlog::error("rpc {}: cannot listen: {}", options.socketPath, std::strerror(err));
    ::close(fd);
    return platform::errnoToWin32(err);
  }
  if (!options.peerUid) options.peerUid = [](int s, uid_t& uid) { return peerUid(s, uid); };
  if (!options.admit) options.admit = [own = ::geteuid()](uid_t peer) { return admitPeer(peer, own); };
  if (options.workers == 0) options.workers = 1;
  struct stat made {};
  ::lstat(options.socketPath.c_str(), &made);
  out.reset(new RpcServer(std::move(options), impl, fd));
  out->socketDev_ = made.st_dev;
  out->socketIno_ = made.st_ino;
  return 0;
}

RpcServer::~RpcServer() { stop(); }

void RpcServer::start() {
  if (!workers_.empty() || listenFd_ < 0) return;
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event le{};
  le.events = EPOLLIN | EPOLLONESHOT;
  le.data.u64 = kListenTag;
  epoll_event we{};
  we.events = EPOLLIN;
  we.data.u64 = kWakeTag;
  if (epollFd_ < 0 || wakeFd_ < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &le) != 0 ||
      ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &we) != 0) {
    spdlog::error("rpc {}: cannot watch the socket: {}", options_.socketPath, std::strerror(errno));
    return;
  }
  for (uint32_t i = 0; i < options_.workers; ++i) workers_.emplace_back([this, i] { loop(i == 0); });
}

size_t RpcServer::threads() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return workers_.size();
}

void RpcServer::stop() {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    if (stopping_ && listenFd_ < 0) return;
    stopping_ = true;
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    for (auto& [fd, c] : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  if (wakeFd_ >= 0) {  // never read: every thread in epoll_wait sees it
    const uint64_t one = 1;
    ssize_t w = ::write(wakeFd_, &one, sizeof one);
    (void)w;
  }
  for (auto& w : workers_) w.join();  // each finishes the call it runs
  {
    std::lock_guard<std::mutex> lk(mutex_);
    workers_.clear();
    std::vector<Connection*> all;
    for (auto& [fd, c] : connections_) all.push_back(c.get());
    for (Connection* c : all) closeConnection(*c, nullptr);
  }
  if (epollFd_ >= 0) ::close(epollFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  epollFd_ = wakeFd_ = -1;
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    struct stat now {};
    if (::lstat(options_.socketPath.c_str(), &now) == 0 && now.st_dev == socketDev_ && now.st_ino == socketIno_)
      ::unlink(options_.socketPath.c_str());
  }
}

void RpcServer::logOnce(const std::string& key, const std::string& line) {
  uint64_t held = 0;
  if (!throttle_.admit(key, platform::LogThrottle::Clock::now(), &held)) return;
  if (held) spdlog::warn("rpc {}: {} ({} more like it since the last line)", options_.socketPath, line, held);
  else spdlog::warn("rpc {}: {}", options_.socketPath, line);
}

void RpcServer::countChanged(int delta) {
  // Under one lock, so that the callbacks arrive in the order of the changes: a late "1" after
  // the final "0" would keep an idle server alive.
  std::lock_guard<std::mutex> lk(countMutex_);
  const size_t now = delta > 0 ? live_.fetch_add(1) + 1 : live_.fetch_sub(1) - 1;
  if (options_.onConnectionCount) options_.onConnectionCount(now);
}

// Under mutex_.
void RpcServer::closeConnection(Connection& c, const char* why) {
  if (why) logOnce("close " + c.who(), std::string("a connection of ") + c.who() + " closed: " + why);
  if (epollFd_ >= 0) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, c.fd, nullptr);
  ::close(c.fd);
  const bool session = c.session;
  connections_.erase(c.fd);  // c is gone from here on
  if (session) countChanged(-1);
}

// Under mutex_.
void RpcServer::rearm(Connection& c) {
  epoll_event e{};
  e.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  e.data.u64 = static_cast<uint64_t>(c.fd);
  if (::epoll_ctl(epollFd_, EPOLL_CTL_MOD, c.fd, &e) != 0) closeConnection(c, "cannot watch it");
}

// Under mutex_.
void RpcServer::acceptAll() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK || stopping_) return;
      logOnce("accept", std::string("accept: ") + std::strerror(errno));
      return;  // out of descriptors and the like: the next readiness tries again
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->known = options_.peerUid(fd, c->uid);
    c->admitted = c->known && options_.admit(c->uid);
    if (connections_.size() >= options_.maxConnections) {
      logOnce("full " + c->who(), "a connection of " + c->who() + " refused: " +
                                      std::to_string(options_.maxConnections) + " connections are open");
      ::close(fd);
      continue;
    }
    // A reader that takes no reply bytes for this long gives up the thread serving it.
    const timeval tv{static_cast<time_t>(options_.stallMs / 1000), static_cast<suseconds_t>(options_.stallMs % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    c->deadline = nowMs() + options_.stallMs;
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    e.data.u64 = static_cast<uint64_t>(fd);
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &e) != 0) {
      logOnce("accept", std::string("cannot watch a connection: ") + std::strerror(errno));
      ::close(fd);
      continue;
    }
    connections_.emplace(fd, std::move(c));
  }
}

// Without mutex_: c is busy. The hello frame is in c.body. False when c is to be closed (why:
// what to log, null for nothing).
bool RpcServer::helloArrived(Connection& c, const char*& why) {
  wire::Hello hello;
  if (!hello.ParseFromString(c.body) || hello.magic() != kHelloMagic) {
    why = "no valid hello";
    return false;
  }
  wire::HelloReply answer;
  answer.set_magic(kHelloMagic);
  answer.set_version(kProtocolVersion);
  if (!c.admitted) {
    logOnce("refused " + c.who(), "caller " + c.who() + " refused");
    answer.set_hr(kEAccessDenied);
    writeFrame(c.fd, answer.SerializeAsString());
    return false;
  }
  if (!writeFrame(c.fd, answer.SerializeAsString())) return false;
  c.session = true;
  countChanged(+1);
  return true;
}

// Without mutex_: c is busy, so this thread alone touches it. Reads what has arrived without
// waiting: kCall with a whole call in c.body, kWait when more must come, kClose (why: what to log).
RpcServer::Step RpcServer::readable(Connection& c, const char*& why) {
  for (;;) {
    uint8_t* at;
    size_t want;
    if (!c.inBody) {
      at = c.head + c.headGot;
      want = 4 - c.headGot;
    } else {
      at = reinterpret_cast<uint8_t*>(c.body.data()) + c.bodyGot;
      want = c.body.size() - c.bodyGot;
    }
    if (want > 0) {
      const ssize_t n = ::recv(c.fd, at, want, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::kWait;
      if (n <= 0) {
        // The end between frames is a client leaving; inside one, a broken call.
        const bool between = !c.inBody && c.headGot == 0;
        why = between ? nullptr : "it ended inside a frame";
        return Step::kClose;
      }
      if (c.deadline == 0) c.deadline = nowMs() + options_.stallMs;  // a call has begun
      if (!c.inBody) {
        c.headGot += static_cast<size_t>(n);
        if (c.headGot < 4) continue;
        const uint32_t length = platform::loadU32(c.head);
        if (length > options_.maxCallBytes) {
          why = c.session ? "a call longer than the bound" : "no valid hello";
          return Step::kClose;
        }
        c.inBody = true;
        c.body.assign(length, '\0');
        c.bodyGot = 0;
        if (length > 0) continue;
      } else {
        c.bodyGot += static_cast<size_t>(n);
        if (c.bodyGot < c.body.size()) continue;
      }
    }
    // A whole frame.
    c.headGot = 0;
    c.inBody = false;
    c.deadline = 0;
    if (c.session) return Step::kCall;
    if (!helloArrived(c, why)) return Step::kClose;
  }
}

// Under mutex_.
void RpcServer::expire() {
  const uint64_t now = nowMs();
  std::vector<Connection*> late;
  for (auto& [fd, c] : connections_)
    if (!c->busy && c->deadline != 0 && c->deadline <= now) late.push_back(c.get());
  for (Connection* c : late) closeConnection(*c, c->session ? "a call stalled" : "no hello in time");
}

// Under mutex_. The wait until the first deadline (-1: none), which goes to *due.
int RpcServer::nextTimeout(uint64_t* due) {
  uint64_t next = UINT64_MAX;
  for (auto& [fd, c] : connections_)
    if (!c->busy && c->deadline != 0) next = std::min(next, c->deadline);
  *due = next;
  if (next == UINT64_MAX) return -1;
  const uint64_t now = nowMs();
  return next <= now ? 0 : static_cast<int>(std::min<uint64_t>(next - now, INT_MAX));
}

// Every thread of the server runs this: it waits for one event, and the thread that hears of a
// connection reads it and serves the call that arrived whole, so a call costs no hand-over
// between threads and the shared lock is held only to find and to re-arm or close it. One thread,
// the keeper, also ends the connections past their deadlines; since other threads set deadlines
// while it waits, it looks at least every quarter of the stall time (at most once a second).
void RpcServer::loop(bool keeper) {
  const int tick = static_cast<int>(std::clamp<uint32_t>(options_.stallMs / 4, 10, 1000));
  std::unique_lock<std::mutex> lk(mutex_);
  while (!stopping_) {
    uint64_t due = UINT64_MAX;
    int timeout = -1;
    if (keeper) {
      timeout = nextTimeout(&due);
      if (timeout < 0 || timeout > tick) timeout = tick;
    }
    lk.unlock();
    epoll_event event{};
    const int n = ::epoll_wait(epollFd_, &event, 1, timeout);
    const int err = errno;
    lk.lock();
    if (stopping_) break;
    if (n < 0 && err != EINTR) {
      spdlog::error("rpc {}: epoll_wait failed, this thread serves no more: {}", options_.socketPath,
                    std::strerror(err));
      break;
    }
    if (n == 1 && event.data.u64 == kListenTag) {
      acceptAll();
      epoll_event le{};
      le.events = EPOLLIN | EPOLLONESHOT;
      le.data.u64 = kListenTag;
      ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenFd_, &le);
    } else if (n == 1 && event.data.u64 != kWakeTag) {
      auto it = connections_.find(static_cast<int>(event.data.u64));
      if (it != connections_.end() && !it->second->busy) {
        // Busy, it is this thread's alone: nobody closes or expires it meanwhile.
        Connection& c = *it->second;
        c.busy = true;
        lk.unlock();
        const char* why = nullptr;
        const Step step = readable(c, why);
        const bool close = step == Step::kClose || (step == Step::kCall && !serveCall(c));
        lk.lock();
        c.busy = false;
        if (stopping_) break;  // stop() closes it
        if (close) closeConnection(c, why);
        else rearm(c);  // only now: while busy its descriptor stayed disarmed
      }
    }
    if (keeper && (n == 0 || nowMs() >= due)) expire();
  }
}

// Without mutex_: c is busy. False when the reply could not be written.
bool RpcServer::serveCall(Connection& c) {
  if (options_.beforeCall) options_.beforeCall(c.fd);
  const ReplyFrame reply = dispatchCall(c.body, impl_);
  return writeReply(c.fd, reply.message, reply.block.get());
}

}  // namespace swarmelrpc
