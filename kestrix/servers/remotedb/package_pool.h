// PackagePool: the idle connections to one database service of the café (one IPv4 address and
// port, one magic/version pair), kept alive by heartbeat passes. The clients of the game-menu
// manager's databases and of the game-DB service both keep their connections here.
//
// Contract:
//  - GetSocket takes the most recently returned idle connection, else connects a new one (not
//    pooled until PutSocket); -1 when the connect fails. PutSocket appends a connection unless
//    the pool already holds it.
//  - One Heartbeat pass either opens one more idle connection (while fewer than kPoolSize are
//    idle) or sends a header-only CMD_HEARTBEAT on each idle connection (its reply read into
//    `heartbeatReplyCapacity` bytes), drops those that fail and, with `trimToPoolSize`, keeps at
//    most the first kPoolSize. Before each heartbeat the pass asks `passEnds` (and the stop
//    event): when it says so the pass ends there, the rest of the pool untouched.
//  - StartHeartbeats starts the thread of passes: the first at once, then one every
//    `heartbeatMs` until the stop event is set.
//  - Exchange sends one package and reads one reply. A failed exchange closes the connection
//    (always, whatever its shutdown returned) and sets it to -1. With `watchStop` every wait ends
//    when the stop event is set; without, the transport's own waits bound it.
//  - Stop sets the stop event, joins the heartbeat thread and closes every idle connection;
//    CloseIdle only closes them. Both may run any number of times.
//
// Thread-safety: every member may be called from any thread, except Stop and the destructor from
// the pool's own thread. Each connection taken out of the pool belongs to its taker. The pool
// lock is held through a whole heartbeat pass, never through a connect of GetSocket.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrix/common/net/tcp_transport.h"
#include "platform/thread.h"

namespace platform {
class Event;
}

namespace kestrix {

struct PackagePoolSettings {
  std::string ip;
  uint16_t port = 0;
  uint32_t magic = 0;
  uint32_t version = 0;
  int heartbeatReplyCapacity = 48;
  bool trimToPoolSize = true;
  uint32_t heartbeatMs = 5000;
  int connectSeconds = 2;
  int transportWaitMs = 3000;
  int transportQuietWaits = 10;
  int stopCheckMs = 100;
  std::function<bool()> passEnds;  // empty: only the stop event ends a pass early
};

class PackagePool {
 public:
  static constexpr size_t kPoolSize = 3;

  // `stop` is the owner's stop event, shared with the owner's own threads.
  PackagePool(PackagePoolSettings settings, std::shared_ptr<platform::Event> stop);
  ~PackagePool();
  PackagePool(const PackagePool&) = delete;
  PackagePool& operator=(const PackagePool&) = delete;

  void StartHeartbeats();
  TcpSocket GetSocket();
  void PutSocket(TcpSocket socket);
  TcpSocket Connect();
  void Close(TcpSocket socket);
  void Heartbeat();
  int Exchange(TcpSocket& socket, const void* request, int length, void* reply, int capacity, bool watchStop = true);
  TransportTiming Timing(bool watchStop = true) const;
  void Stop();
  void CloseIdle();

  std::vector<TcpSocket> IdleSockets() const;
  bool stopped() const;
  const PackagePoolSettings& settings() const { return settings_; }

 private:
  bool passEnds() const;

  const PackagePoolSettings settings_;
  const std::shared_ptr<platform::Event> stop_;
  mutable std::mutex mutex_;
  std::vector<TcpSocket> sockets_;
  std::mutex threadMutex_;
  platform::Thread thread_;
};

}  // namespace kestrix
