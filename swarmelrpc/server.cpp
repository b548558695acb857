#include "swarmelrpc/server.h"

#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win_error.h"
#include "swarmelrpc/channel.h"
#include "swarmelrpc/endpoint.h"
#include "swarmelrpc/rpc.pb.h"
#include "swarmelrpc/skeleton.h"

namespace swarmelrpc {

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
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return platform::errnoToWin32(errno);
  // Owner-only from the start: no moment in which another user could connect.
  const mode_t old = ::umask(077);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int bindErr = errno;
  ::umask(old);
  if (bound != 0 || ::listen(fd, 64) != 0) {
    const int err = bound != 0 ? bindErr : errno;
    spdlog::error("rpc {}: cannot listen: {}", options.socketPath, std::strerror(err));
    ::close(fd);
    return platform::errnoToWin32(err);
  }
  if (!options.peerUid) options.peerUid = [](int s, uid_t& uid) { return peerUid(s, uid); };
  if (!options.admit) options.admit = [own = ::geteuid()](uid_t peer) { return admitPeer(peer, own); };
  struct stat made {};
  ::lstat(options.socketPath.c_str(), &made);
  out.reset(new RpcServer(std::move(options), impl, fd));
  out->socketDev_ = made.st_dev;
  out->socketIno_ = made.st_ino;
  return 0;
}

RpcServer::~RpcServer() { stop(); }

void RpcServer::start() {
  if (!acceptor_.joinable() && listenFd_ >= 0) acceptor_ = std::thread([this] { acceptLoop(); });
}

void RpcServer::stop() {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    if (stopping_ && listenFd_ < 0) return;
    stopping_ = true;
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    for (auto& c : connections_)
      if (!c.done) ::shutdown(c.fd, SHUT_RDWR);
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::list<Connection> all;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    all.splice(all.end(), connections_);
  }
  for (auto& c : all) {
    if (c.thread.joinable()) c.thread.join();
    ::close(c.fd);
  }
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    struct stat now {};
    if (::lstat(options_.socketPath.c_str(), &now) == 0 && now.st_dev == socketDev_ && now.st_ino == socketIno_)
      ::unlink(options_.socketPath.c_str());
  }
}

void RpcServer::reapFinished() {
  std::list<Connection> finished;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  for (auto& c : finished) {
    c.thread.join();
    ::close(c.fd);
  }
}

void RpcServer::acceptLoop() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      {
        std::lock_guard<std::mutex> lk(mutex_);
        if (stopping_) return;
      }
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        spdlog::error("rpc {}: accept: {}", options_.socketPath, std::strerror(errno));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      spdlog::error("rpc {}: accept failed, no more connections: {}", options_.socketPath, std::strerror(errno));
      return;
    }
    reapFinished();
    std::lock_guard<std::mutex> lk(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    Connection& c = connections_.emplace_back();
    c.fd = fd;
    c.thread = std::thread([this, &c] { serve(c); });
  }
}

void RpcServer::countChanged(int delta) {
  // Under one lock, so that the callbacks arrive in the order of the changes: a late "1" after
  // the final "0" would keep an idle server alive.
  std::lock_guard<std::mutex> lk(countMutex_);
  const size_t now = delta > 0 ? live_.fetch_add(1) + 1 : live_.fetch_sub(1) - 1;
  if (options_.onConnectionCount) options_.onConnectionCount(now);
}

void RpcServer::serve(Connection& c) {
  std::string frame;
  uid_t uid = static_cast<uid_t>(-1);
  const bool known = options_.peerUid(c.fd, uid);
  const bool admitted = known && options_.admit(uid);
  wire::Hello hello;
  wire::HelloReply answer;
  answer.set_magic(kHelloMagic);
  answer.set_version(kProtocolVersion);
  if (readFrame(c.fd, options_.maxCallBytes, frame) != FrameResult::kOk || !hello.ParseFromString(frame) ||
      hello.magic() != kHelloMagic) {
    spdlog::warn("rpc {}: a connection without a valid hello was closed", options_.socketPath);
  } else if (!admitted) {
    spdlog::warn("rpc {}: caller uid {} refused", options_.socketPath, known ? static_cast<long>(uid) : -1L);
    answer.set_hr(kEAccessDenied);
    writeFrame(c.fd, answer.SerializeAsString());
  } else if (writeFrame(c.fd, answer.SerializeAsString())) {
    countChanged(+1);
    for (;;) {
      const FrameResult r = readFrame(c.fd, options_.maxCallBytes, frame);
      if (r == FrameResult::kTooLong) {
        spdlog::warn("rpc {}: a call longer than {} bytes, connection closed", options_.socketPath,
                     options_.maxCallBytes);
        break;
      }
      if (r != FrameResult::kOk) break;
      const ReplyFrame reply = dispatchCall(frame, impl_);
      if (!writeReply(c.fd, reply.message, reply.block.get())) break;
    }
    ::shutdown(c.fd, SHUT_RDWR);
    countChanged(-1);
  }
  c.done = true;
}

}  // namespace swarmelrpc
