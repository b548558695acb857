/*
 * Turns a host text and a port into a leased connector and limits the number in use per endpoint
 * by a slot count. Acquire resolves the address, has GetPool find or make the endpoint, waits for
 * a slot and takes an idle connector or makes one; Release gives both back. The stop flag is read
 * before and after the wait, so Stop can end waits by adding slots. Reset empties the map and
 * lowers the flag again.
 */
#include "kestrix/servers/cloud/connector_pool.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "kestrix/common/log.h"
#include "platform/win_error.h"

namespace kestrix {

int ResolveIpv4(const std::string& host, uint32_t& ip) {
  // A dotted address needs no resolver (which reads its files on every call).
  in_addr numeric{};
  if (::inet_pton(AF_INET, host.c_str(), &numeric) == 1) {
    ip = ntohl(numeric.s_addr);
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) return rc;
  ip = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(found);
  return 0;
}

std::shared_ptr<ConnectorEndpoint> ConnectorPool::GetPool(uint32_t ip, uint16_t port) {
  if (stopped_) return nullptr;
  const uint64_t key = uint64_t(port) << 32 | ip;
  RwSpinGuard guard(lock_, RwSpinGuard::Mode::Shared);
  const auto it = endpoints_.find(key);
  if (it != endpoints_.end()) return it->second;
  // A concurrent insert of the same key keeps the first pool; ours is dropped.
  return endpoints_.insert({key, std::make_shared<ConnectorEndpoint>(ip, port, kSlots)}).first->second;
}

ConnectorPool::Lease ConnectorPool::Acquire(const std::string& host, uint16_t port) {
  Lease lease;
  uint32_t ip = 0;
  if (const int rc = ResolveIpv4(host, ip); rc != 0) {
    // Whatever the resolver says, the server is unknown to us, as a failed host look-up is.
    kxlog()->warn("cloud server [{}] has no IPv4 address: {}", host,
                  rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc));
    lease.error = -int(platform::kWsaHostNotFound);
    return lease;
  }
  lease.endpoint = GetPool(ip, port);
  if (!lease.endpoint) {
    lease.error = -int(platform::kWsaeBadf);
    return lease;
  }
  ConnectorEndpoint& e = *lease.endpoint;
  {
    std::unique_lock<std::mutex> lock(e.mutex);
    e.freed.wait(lock, [&] { return e.slots > 0; });
    --e.slots;
  }
  // The wait may have ended because Stop added slots. Putting the slot back and waking one more
  // waiter lets waiters beyond the added count leave one after another.
  if (stopped_) {
    {
      std::lock_guard<std::mutex> lock(e.mutex);
      ++e.slots;
    }
    e.freed.notify_one();
    lease.endpoint.reset();
    lease.error = -int(platform::kWsaeBadf);
    return lease;
  }
  if (!e.idle.try_pop(lease.connector)) lease.connector = std::make_shared<TcpConnector>();
  return lease;
}

void ConnectorPool::Release(const std::shared_ptr<ConnectorEndpoint>& endpoint,
                            std::shared_ptr<TcpConnector> connector) {
  if (!endpoint) return;
  // Queued before the slot is counted, so the user this wakes can find the connector instead of
  // making a new one.
  if (connector) endpoint->idle.push(std::move(connector));
  {
    std::lock_guard<std::mutex> lock(endpoint->mutex);
    ++endpoint->slots;
  }
  endpoint->freed.notify_one();
}

void ConnectorPool::Stop() {
  // Set before the slots are added: a waiter they let through must already see the flag in
  // Acquire.
  stopped_ = true;
  RwSpinGuard guard(lock_, RwSpinGuard::Mode::Shared);
  for (auto& [key, endpoint] : endpoints_) {
    {
      std::lock_guard<std::mutex> lock(endpoint->mutex);
      endpoint->slots += kSlots;
    }
    endpoint->freed.notify_all();
  }
}

void ConnectorPool::Reset() {
  if (endpointCount() > 0) {
    Stop();
    // The map's clear must not run beside finds or inserts, hence the exclusive side.
    RwSpinGuard guard(lock_, RwSpinGuard::Mode::Exclusive);
    endpoints_.clear();
  }
  stopped_ = false;
}

size_t ConnectorPool::endpointCount() {
  RwSpinGuard guard(lock_, RwSpinGuard::Mode::Shared);
  return endpoints_.size();
}

}  // namespace kestrix
