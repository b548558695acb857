// ConnectorPool: the connections of the cloud game service, per server endpoint (IPv4 address and
// port). At most kSlots connectors of one endpoint are in use at once; a further user waits until
// one is released. Released connectors wait in the endpoint's idle queue, connected or not, and
// serve the next user; the pool never closes an idle connection on its own.
//
// Contract:
//  - GetPool(ip, port): the endpoint's pool, made on first use (when two threads make it at
//    once, one pool wins and both get it); empty while stopped.
//  - Acquire(host, port): resolves the host text to an IPv4 address (error -11001 and a warning
//    when it has none, whatever the resolver's reason), takes a slot (waiting while none is free) and hands out an idle connector
//    or a new one without a socket. While stopped: error -10009 and no connector; a user waiting
//    for a slot is woken by Stop and gets the same.
//  - Release(endpoint, connector): every acquired connector goes back exactly once to the
//    endpoint it came from, whether its connection survived or not; one waiter is woken.
//  - Stop(): from now on nothing is handed out; waiters are woken.
//  - Reset(): when any endpoint exists, Stop and drop every endpoint (their idle connections
//    close as the last user lets go); in every case the pool runs again afterwards.
//
// Thread-safety: every member may be called from any thread at once. The endpoint map is read
// and extended under the shared side of one RwSpinLock and emptied only under its exclusive side.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <tbb/concurrent_queue.h>
#include <tbb/concurrent_unordered_map.h>

#include "kestrix/servers/cloud/tcp_connector.h"
#include "kestrix/servers/service/rw_spin_lock.h"

namespace kestrix {

// The connectors of one server endpoint and the count of those that may still be handed out.
struct ConnectorEndpoint {
  ConnectorEndpoint(uint32_t ip, uint16_t port, int64_t slots) : ip(ip), port(port), slots(slots) {}

  const uint32_t ip;  // host order
  const uint16_t port;
  std::mutex mutex;
  std::condition_variable freed;
  int64_t slots;  // guarded by mutex
  tbb::concurrent_queue<std::shared_ptr<TcpConnector>> idle;
};

// Resolves a host text to an IPv4 address in host order; 0 or the getaddrinfo failure (EAI_*).
int ResolveIpv4(const std::string& host, uint32_t& ip);

class ConnectorPool {
 public:
  static constexpr int64_t kSlots = 3;

  struct Lease {
    std::shared_ptr<ConnectorEndpoint> endpoint;
    std::shared_ptr<TcpConnector> connector;  // empty when error is set
    int error = 0;                            // -10009 stopped, -11001 no IPv4 address
  };

  ConnectorPool() = default;
  ConnectorPool(const ConnectorPool&) = delete;
  ConnectorPool& operator=(const ConnectorPool&) = delete;

  std::shared_ptr<ConnectorEndpoint> GetPool(uint32_t ip, uint16_t port);
  Lease Acquire(const std::string& host, uint16_t port);
  void Release(const std::shared_ptr<ConnectorEndpoint>& endpoint, std::shared_ptr<TcpConnector> connector);
  void Stop();
  void Reset();

  bool stopped() const { return stopped_.load(); }
  size_t endpointCount();

 private:
  std::atomic<bool> stopped_{false};
  RwSpinLock lock_;
  tbb::concurrent_unordered_map<uint64_t, std::shared_ptr<ConnectorEndpoint>> endpoints_;
};

}  // namespace kestrix
