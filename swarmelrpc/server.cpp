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
#include <deque>
#include <unordered_map>

#include "platform/little_endian.h"
#include "platform/win_error.h"
#include "swarmelrpc/channel.h"
#include "swarmelrpc/endpoint.h"
#include "swarmelrpc/rpc.pb.h"
#include "swarmelrpc/skeleton.h"

namespace swarmelrpc {
namespace {

constexpr uint64_t kListenTag = 1;  // connections are tagged by their address, never 1 or 2
constexpr uint64_t kWakeTag = 2;
constexpr size_t kReadChunk = 512;  // a whole small call, and its length, in one recv
constexpr int kEventsPerWait = 16;

uint64_t nowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

// One accepted connection, owned by one worker: only that worker's thread reads, serves, expires
// and closes it. Bytes received and not yet taken as a frame wait in `in` from inStart on.
struct RpcServer::Connection {
  int fd = -1;
  uid_t uid = static_cast<uid_t>(-1);
  bool known = false;      // the peer's user could be read
  bool admitted = false;   // ... and may call
  bool session = false;    // the hello was answered: a live connection
  bool queued = false;     // in its worker's ready list: a frame may wait in `in`
  std::string in;
  size_t inStart = 0;
  std::string body;        // the frame taken
  uint64_t deadline = 0;   // 0: none (an idle session)
  std::string who() const { return known ? "uid " + std::to_string(uid) : "unknown user"; }
};

// One serving thread: its wait set and its connections. The lock guards the map only against the
// accepting thread (which adds to it) and stop(); the serving path does not take it.
struct RpcServer::Worker {
  int epollFd = -1;
  std::mutex mutex;
  std::unordered_map<Connection*, std::unique_ptr<Connection>> connections;
  std::atomic<size_t> count{0};                // connections.size(), read by the acceptor
  std::atomic<uint64_t> earliest{UINT64_MAX};  // no deadline among its connections before this
  std::deque<Connection*> ready;               // connections with bytes left in `in`
};

namespace {

void lowerTo(std::atomic<uint64_t>& v, uint64_t to) {
  uint64_t cur = v.load();
  while (to < cur && !v.compare_exchange_weak(cur, to)) {
  }
}

}  // namespace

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
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    spdlog::error("rpc {}: cannot watch the socket: {}", options_.socketPath, std::strerror(errno));
    return;
  }
  for (uint32_t i = 0; i < options_.workers; ++i) {
    auto w = std::make_unique<Worker>();
    w->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    // Every set hears of the listening socket, but only one waiting thread is woken for it.
    epoll_event le{};
    le.events = EPOLLIN | EPOLLEXCLUSIVE;
    le.data.u64 = kListenTag;
    epoll_event we{};
    we.events = EPOLLIN;
    we.data.u64 = kWakeTag;
    if (w->epollFd < 0 || ::epoll_ctl(w->epollFd, EPOLL_CTL_ADD, listenFd_, &le) != 0 ||
        ::epoll_ctl(w->epollFd, EPOLL_CTL_ADD, wakeFd_, &we) != 0) {
      spdlog::error("rpc {}: cannot watch the socket: {}", options_.socketPath, std::strerror(errno));
      if (w->epollFd >= 0) ::close(w->epollFd);
      for (auto& made : pool_) ::close(made->epollFd);
      pool_.clear();
      ::close(wakeFd_);
      wakeFd_ = -1;
      return;
    }
    pool_.push_back(std::move(w));
  }
  std::lock_guard<std::mutex> lk(mutex_);
  for (auto& w : pool_) workers_.emplace_back([this, w = w.get()] { loop(*w); });
}

size_t RpcServer::threads() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return workers_.size();
}

void RpcServer::stop() {
  std::vector<std::thread> joining;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    if (stopping_ && listenFd_ < 0) return;
    stopping_ = true;
    stopFlag_ = true;
    joining.swap(workers_);
  }
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  for (auto& w : pool_) {
    std::lock_guard<std::mutex> lk(w->mutex);
    for (auto& [p, c] : w->connections) ::shutdown(c->fd, SHUT_RDWR);
  }
  if (wakeFd_ >= 0) {  // never read: every thread in epoll_wait sees it
    const uint64_t one = 1;
    ssize_t wr = ::write(wakeFd_, &one, sizeof one);
    (void)wr;
  }
  for (auto& t : joining) t.join();  // each finishes the call it runs
  for (auto& w : pool_) {
    std::vector<Connection*> all;
    {
      std::lock_guard<std::mutex> lk(w->mutex);
      for (auto& [p, c] : w->connections) all.push_back(p);
    }
    for (Connection* c : all) closeConnection(*w, *c, nullptr);
    ::close(w->epollFd);
  }
  pool_.clear();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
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

// On w's thread (or in stop(), after the threads ended).
void RpcServer::closeConnection(Worker& w, Connection& c, const char* why) {
  if (why) logOnce("close " + c.who(), std::string("a connection of ") + c.who() + " closed: " + why);
  if (c.queued) w.ready.erase(std::find(w.ready.begin(), w.ready.end(), &c));
  ::epoll_ctl(w.epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
  const bool session = c.session;
  std::unique_ptr<Connection> gone;
  {
    // Out of the map before its descriptor closes, so that stop() never shuts a reused number.
    std::lock_guard<std::mutex> lk(w.mutex);
    auto it = w.connections.find(&c);
    gone = std::move(it->second);
    w.connections.erase(it);
    w.count.store(w.connections.size());
  }
  ::close(gone->fd);
  gone.reset();  // c is gone from here on
  open_.fetch_sub(1);
  if (session) countChanged(-1);
}

// On any worker's thread; one at a time.
void RpcServer::acceptAll() {
  std::lock_guard<std::mutex> lk(acceptMutex_);
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK || stopFlag_) return;
      logOnce("accept", std::string("accept: ") + std::strerror(errno));
      return;  // out of descriptors and the like: the next readiness tries again
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->known = options_.peerUid(fd, c->uid);
    c->admitted = c->known && options_.admit(c->uid);
    if (open_.load() >= options_.maxConnections) {
      logOnce("full " + c->who(), "a connection of " + c->who() + " refused: " +
                                      std::to_string(options_.maxConnections) + " connections are open");
      ::close(fd);
      continue;
    }
    // A reader that takes no reply bytes for this long gives up the thread serving it.
    const timeval tv{static_cast<time_t>(options_.stallMs / 1000), static_cast<suseconds_t>(options_.stallMs % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    c->deadline = nowMs() + options_.stallMs;
    // The least loaded worker, ties going round, so that concurrent callers land on different threads.
    const size_t n = pool_.size();
    size_t pick = nextWorker_ % n;
    for (size_t k = 1; k < n; ++k) {
      const size_t i = (nextWorker_ + k) % n;
      if (pool_[i]->count.load() < pool_[pick]->count.load()) pick = i;
    }
    nextWorker_ = pick + 1;
    Worker& w = *pool_[pick];
    Connection* p = c.get();
    {
      std::lock_guard<std::mutex> wl(w.mutex);
      w.connections.emplace(p, std::move(c));
      w.count.store(w.connections.size());
    }
    open_.fetch_add(1);
    lowerTo(w.earliest, p->deadline);
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP;
    e.data.ptr = p;
    if (::epoll_ctl(w.epollFd, EPOLL_CTL_ADD, fd, &e) != 0) {
      // Not yet in the set, so its worker cannot see it: removed here.
      logOnce("accept", std::string("cannot watch a connection: ") + std::strerror(errno));
      std::lock_guard<std::mutex> wl(w.mutex);
      ::close(fd);
      w.connections.erase(p);
      w.count.store(w.connections.size());
      open_.fetch_sub(1);
    }
  }
}

// The hello frame is in c.body. False when c is to be closed (why: what to log, null for nothing).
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

// Takes the next whole frame from what has arrived, reading without waiting: kCall with a whole
// call in c.body, kWait when more must come, kClose (why: what to log). Bytes past the frame stay
// in c.in for the next one.
RpcServer::Step RpcServer::readable(Connection& c, const char*& why) {
  for (;;) {
    const size_t have = c.in.size() - c.inStart;
    size_t need = 4;
    if (have >= 4) {
      const uint32_t length = platform::loadU32(reinterpret_cast<const uint8_t*>(c.in.data() + c.inStart));
      if (length > options_.maxCallBytes) {
        why = c.session ? "a call longer than the bound" : "no valid hello";
        return Step::kClose;
      }
      need = 4 + size_t{length};
      if (have >= need) {
        c.body.assign(c.in, c.inStart + 4, length);
        c.inStart += need;
        if (c.inStart == c.in.size()) {
          c.in.clear();
          c.inStart = 0;
        }
        c.deadline = c.inStart == 0 ? 0 : nowMs() + options_.stallMs;
        if (c.session) return Step::kCall;
        if (!helloArrived(c, why)) return Step::kClose;
        continue;
      }
    }
    if (c.inStart > 0) {  // keep the unread bytes at the front
      c.in.erase(0, c.inStart);
      c.inStart = 0;
    }
    const size_t want = std::max(kReadChunk, need - have);
    c.in.resize(have + want);
    const ssize_t n = ::recv(c.fd, c.in.data() + have, want, MSG_DONTWAIT);
    c.in.resize(have + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::kWait;
    if (n <= 0) {
      // The end between frames is a client leaving; inside one, a broken call.
      why = have == 0 ? nullptr : "it ended inside a frame";
      return Step::kClose;
    }
    if (c.deadline == 0) c.deadline = nowMs() + options_.stallMs;  // a call has begun
  }
}

// On w's thread: ends its connections past their deadlines, and notes the next one.
void RpcServer::expire(Worker& w) {
  const uint64_t now = nowMs();
  std::vector<Connection*> late;
  uint64_t next = UINT64_MAX;
  {
    std::lock_guard<std::mutex> lk(w.mutex);
    w.earliest.store(UINT64_MAX);  // before reading: a deadline the acceptor sets meanwhile stays
    for (auto& [p, c] : w.connections) {
      if (c->deadline == 0) continue;
      if (c->deadline <= now) late.push_back(p);
      else next = std::min(next, c->deadline);
    }
  }
  lowerTo(w.earliest, next);
  for (Connection* c : late) closeConnection(w, *c, c->session ? "a call stalled" : "no hello in time");
}

// Reads what arrived on c and serves at most one call, so that a caller that sends calls back to
// back takes its turn with the others of the thread: a frame left in c.in puts c on the ready list.
void RpcServer::serve(Worker& w, Connection& c) {
  const char* why = nullptr;
  const Step step = readable(c, why);
  if (step == Step::kClose || (step == Step::kCall && !serveCall(c))) {
    closeConnection(w, c, why);
    return;
  }
  if (c.deadline != 0) lowerTo(w.earliest, c.deadline);
  const bool more = c.inStart < c.in.size();
  if (more && !c.queued) w.ready.push_back(&c);
  c.queued = more || c.queued;
}

// Each server thread runs this over its own connections. The one that hears of the listening
// socket accepts. Deadlines of connections given to it by another thread's accept are seen
// within a quarter of the stall time (at most a second).
void RpcServer::loop(Worker& w) {
  const int tick = static_cast<int>(std::clamp<uint32_t>(options_.stallMs / 4, 10, 1000));
  epoll_event events[kEventsPerWait];
  while (!stopFlag_) {
    int timeout = tick;
    const uint64_t due = w.earliest.load();
    if (!w.ready.empty()) timeout = 0;
    else if (due != UINT64_MAX) {
      const uint64_t now = nowMs();
      timeout = due <= now ? 0 : static_cast<int>(std::min<uint64_t>(due - now, static_cast<uint64_t>(tick)));
    }
    const int n = ::epoll_wait(w.epollFd, events, kEventsPerWait, timeout);
    const int err = errno;
    if (stopFlag_) break;
    if (n < 0 && err != EINTR) {
      spdlog::error("rpc {}: epoll_wait failed, this thread serves no more: {}", options_.socketPath,
                    std::strerror(err));
      break;
    }
    // A connection appears at most once in a batch, and serving one closes no other.
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kListenTag) acceptAll();
      else if (events[i].data.u64 != kWakeTag) serve(w, *static_cast<Connection*>(events[i].data.ptr));
    }
    for (size_t k = w.ready.size(); k > 0 && !w.ready.empty(); --k) {
      Connection* c = w.ready.front();
      w.ready.pop_front();
      c->queued = false;
      serve(w, *c);
    }
    if (nowMs() >= w.earliest.load()) expire(w);
  }
}

// On c's thread. False when the reply could not be written.
bool RpcServer::serveCall(Connection& c) {
  if (options_.beforeCall) options_.beforeCall(c.fd);
  const ReplyFrame reply = dispatchCall(c.body, impl_);
  return writeReply(c.fd, reply.message, reply.block.get());
}

}  // namespace swarmelrpc
