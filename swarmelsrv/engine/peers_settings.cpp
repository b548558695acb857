/*
 * Turns the parsed peers.ini into engine values and into lists of fixed peers and priorities. The
 * single settings are stored first, then the peers are filtered and recorded, then the priorities.
 * The output lists are searched by bisection while they grow, so fixed_peers and priorities must
 * be empty or sorted on entry.
 */
#include "swarmelsrv/engine/peers_settings.h"

#include <algorithm>
#include <cstring>

#include "swarmelsrv/engine/settings_rules.h"
#include "swarmelsrv/settings/settings_values.h"

namespace swarmelsrv {

namespace {

constexpr uint64_t kNodeMask = 0xFFFFFFFFFFFFull;

}  // namespace

void apply_peers_ini(const PeersIni& ini, uint64_t own_node, bool server, uint32_t unit_ms, EngineValues& v,
                     PeersSettings& out) {
  constexpr auto relaxed = std::memory_order_relaxed;
  v.interval_override_ms.store(interval_override_ms(ini.number("interval", "time", 0), unit_ms), relaxed);
  v.tcp_off.store(ini.number("conntypes", "tcp", 1) == 0, relaxed);
  v.udp_off.store(ini.number("conntypes", "udp", 1) == 0, relaxed);
  v.max_connecting.store(max_connecting(ini.number("conntypes", "maxconnecting", 4)), relaxed);
  // Combines with the value already stored, so the caller has to set connections_per_node before
  // this call.
  v.connections_per_node.store(
      connections_per_node(v.connections_per_node.load(relaxed), ini.number("conntypes", "multiconns", 1)), relaxed);
  v.limit_mode.store(limit_mode(ini.number("conntypes", "local_limits", 3), server), relaxed);
  v.account.store(static_cast<uint64_t>(ini.number("account", "nid", 0)) * 256, relaxed);
  v.lid.store(ini.number("account", "lid", 0), relaxed);

  const PeersIni::Keys* peers = ini.section("peers");
  // Leaving here also skips the priorities.
  if (!peers) return;
  for (const auto& [key, value] : *peers) {
    sockaddr_in address{};
    const uint32_t port = parse_ipv4(value, &address);
    if (port == kBadAddress || port > 65535) continue;
    const uint32_t ip = address.sin_addr.s_addr;
    if (ip == 0 || ip == 0xFFFFFFFFu) continue;
    // Different keys can meet after the cut: 281474976710661 (2^48 + 5) and 5 both give node 5,
    // and the first one met wins.
    const uint64_t node = static_cast<uint64_t>(parse_number(key)) & kNodeMask;
    if (node == 0 || node == (own_node & kNodeMask)) continue;
    auto at = std::lower_bound(out.fixed_peers.begin(), out.fixed_peers.end(), node);
    if (at != out.fixed_peers.end() && *at == node) continue;
    out.fixed_peers.insert(at, node);
    swarmelconn::BuddyItemEx item;
    item.node = node;
    item.block.address1 = ip;
    item.block.address2 = ip;
    item.block.word2 = static_cast<uint16_t>(port);
    // Appended in the section's order while fixed_peers is sorted by node, so equal indexes need
    // not mean the same peer.
    out.peer_records.push_back(item);
  }
  if (const PeersIni::Keys* priorities = ini.section("priorities")) {
    for (const auto& [key, value] : *priorities) {
      // Unlike a peer key, this one is not cut to 48 bits.
      const auto k = static_cast<uint64_t>(parse_number(key));
      auto at = std::lower_bound(out.priorities.begin(), out.priorities.end(), k,
                                 [](const auto& p, uint64_t x) { return p.first < x; });
      if (at != out.priorities.end() && at->first == k) continue;
      out.priorities.insert(at, {k, static_cast<uint32_t>(parse_number(value))});
    }
  }
}

}  // namespace swarmelsrv
