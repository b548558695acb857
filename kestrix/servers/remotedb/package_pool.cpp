/*
 * Keeps a list of idle TCP connections that callers borrow, use for a package exchange and give
 * back. A borrowed connection comes off the end of the list or is newly connected; Exchange closes
 * it on failure, so only working ones return. The passes grow the list by one connection at a
 * time, then probe what it holds. mutex_ guards the list, threadMutex_ the start and join of the
 * thread, and the shared stop event ends both the pause between passes and the waits inside an
 * exchange. Connect and Close take no lock, so code holding mutex_ may call them.
 */
#include "kestrix/servers/remotedb/package_pool.h"

#include <algorithm>
#include <cerrno>

#include "kestrix/common/log.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_header.h"
#include "kestrix/common/net/pkg_helper.h"
#include "platform/event.h"
#include "platform/win_error.h"

namespace kestrix {

namespace {
int lastSocketError() { return int(platform::errnoToWinsock(errno)); }
}  // namespace

PackagePool::PackagePool(PackagePoolSettings settings, std::shared_ptr<platform::Event> stop)
    : settings_(std::move(settings)), stop_(std::move(stop)) {}

PackagePool::~PackagePool() { Stop(); }

bool PackagePool::stopped() const { return stop_->isSet(); }

// The callback is tested before it is called because calling an empty std::function throws.
bool PackagePool::passEnds() const { return stopped() || (settings_.passEnds && settings_.passEnds()); }

TransportTiming PackagePool::Timing(bool watchStop) const {
  TransportTiming t;
  t.waitMs = settings_.transportWaitMs;
  t.quietWaits = settings_.transportQuietWaits;
  if (watchStop) t.stop = stop_;
  t.stopCheckMs = settings_.stopCheckMs;
  return t;
}

// The stop event is tested under threadMutex_, and Stop sets it before taking that lock. So either
// this call sees the stop and starts nothing, or Stop finds the thread and joins it.
void PackagePool::StartHeartbeats() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (thread_.joinable() || stopped()) return;
  thread_ = platform::Thread(
      [this] {
        // The wait returns true once the event is set, which ends the loop; a time-out runs the
        // next pass. The pause counts from the end of a pass, so a slow pass delays the next one.
        do {
          Heartbeat();
        } while (!stop_->wait(settings_.heartbeatMs));
      },
      "pool-heartbeat");
}

TcpSocket PackagePool::Connect() {
  const TcpSocket s = ConnectTcp(settings_.ip, settings_.port, settings_.connectSeconds);
  kxlog()->info("Connect, ip: {}, port: {}, socket: {}", settings_.ip, settings_.port, s);
  return s;
}

void PackagePool::Close(TcpSocket socket) {
  kxlog()->info("Close, ip: {}, port: {}, socket: {}", settings_.ip, settings_.port, socket);
  // CloseTcp resets the variable it is given, so the log line needs a copy of the number.
  const TcpSocket shown = socket;
  if (CloseTcp(socket) != 0)
    kxlog()->info("Close socket failed, ip: {}, port: {}, socket: {}, error: {}", settings_.ip, settings_.port, shown,
                  lastSocketError());
}

TcpSocket PackagePool::GetSocket() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!sockets_.empty()) {
      const TcpSocket s = sockets_.back();
      sockets_.pop_back();
      kxlog()->info("Get socket, ip: {}, port: {}, socket: {}, count: {}", settings_.ip, settings_.port, s,
                    sockets_.size());
      return s;
    }
  }
  kxlog()->info("Get socket, socket list is empty, call Connect, ip: {}, port: {}", settings_.ip, settings_.port);
  return Connect();
}

void PackagePool::PutSocket(TcpSocket socket) {
  // A failed connect (-1) may be handed back without harm.
  if (socket < 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(sockets_.begin(), sockets_.end(), socket) != sockets_.end()) return;
  sockets_.push_back(socket);
  kxlog()->info("Put socket, ip: {}, port: {}, socket: {}, count: {}", settings_.ip, settings_.port, socket,
                sockets_.size());
}

std::vector<TcpSocket> PackagePool::IdleSockets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sockets_;
}

int PackagePool::Exchange(TcpSocket& socket, const void* request, int length, void* reply, int capacity,
                          bool watchStop) {
  if (socket < 0) return -1;
  const int rc = SendAndReceivePackage(socket, request, length, reply, capacity, Timing(watchStop));
  if (rc == 0) return 0;
  kxlog()->error("db game operate fail,err: {}, socket: {}", rc, socket);
  const TcpSocket shown = socket;
  // Closed whatever the shutdown says: a broken connection is exactly the one whose shutdown fails.
  if (CloseTcp(socket) != 0) kxlog()->info("Close socket failed, socket: {}, error: {}", shown, lastSocketError());
  return rc;
}

void PackagePool::Heartbeat() {
  std::vector<TcpSocket> dead;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A pass that connects probes nothing: with 1 idle connection it opens the second and leaves
    // the first unchecked. A failed connect leaves the list as it was for the next pass to try
    // again.
    if (sockets_.size() < kPoolSize) {
      const TcpSocket s = Connect();
      if (s >= 0) {
        sockets_.push_back(s);
        kxlog()->info("Heart beat put socket, ip: {}, port: {}, socket: {}, count: {}", settings_.ip, settings_.port,
                      s, sockets_.size());
      }
    } else {
      uint8_t request[kPkgHeaderSize];
      CPkgHelper pkg(request, sizeof request, CMD_HEARTBEAT, PkgSubCommand(CMD_HEARTBEAT));
      pkg.setMagic(settings_.magic, settings_.version);
      // The buffer holds at least a package header, even when the setting is smaller or zero.
      std::vector<uint8_t> reply(size_t(std::max(settings_.heartbeatReplyCapacity, int(kPkgHeaderSize))));
      const TransportTiming timing = Timing();
      for (auto it = sockets_.begin(); it != sockets_.end();) {
        if (passEnds()) break;
        if (SendAndReceivePackage(*it, pkg.data(), int(pkg.length()), reply.data(), int(reply.size()), timing) == 0) {
          ++it;
          continue;
        }
        const TcpSocket s = *it;
        dead.push_back(s);
        // erase returns the element after the removed one, so this branch must not advance the
        // iterator again.
        it = sockets_.erase(it);
        kxlog()->info("Heart beat failed, ip: {}, port: {}, socket: {}, count: {}", settings_.ip, settings_.port, s,
                      sockets_.size());
      }
      if (settings_.trimToPoolSize && sockets_.size() > kPoolSize) {
        const size_t old = sockets_.size();
        // The surplus is copied before resize drops it, or those connections would never be
        // closed. With 5 idle and the second failing, 4 remain, the last of them joins the failed
        // one in dead, and 3 stay.
        dead.insert(dead.end(), sockets_.begin() + kPoolSize, sockets_.end());
        sockets_.resize(kPoolSize);
        kxlog()->info("Resize socket list, ip: {}, port: {}, old count: {}, new count: {}, remove count: {}",
                      settings_.ip, settings_.port, old, sockets_.size(), old - sockets_.size());
      }
    }
  }
  // Runs after the lock is released, so closing holds up no caller of GetSocket or PutSocket.
  for (TcpSocket s : dead) {
    kxlog()->info("Close dead socket, ip: {}, port: {}, socket: {}", settings_.ip, settings_.port, s);
    Close(s);
  }
}

void PackagePool::CloseIdle() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (TcpSocket s : sockets_) Close(s);
  sockets_.clear();
}

// The event comes first, since the join would otherwise wait for a thread that keeps making
// passes. The idle connections are closed after the join, when the pool's thread can add no more.
// A second call finds nothing to join.
void PackagePool::Stop() {
  stop_->set();
  {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (thread_.joinable()) thread_.join();
  }
  CloseIdle();
}

}  // namespace kestrix
