// Applying "appdata/conf/peers.ini" (read with settings/peers_ini.h) to the engine values.
//
// Contract of apply_peers_ini(ini, own_node, server, unit_ms, values, out):
//  - [interval] time: 55..420 -> interval_override_ms = time x unit_ms, else 0.
//  - [conntypes] tcp/udp (default 1): 0 turns that kind off; maxconnecting (default 4) clamped
//    1..32; multiconns (default 1) decides connections_per_node together with the value already
//    in values (settings_rules.h); local_limits (default 3) gives the limit mode.
//  - [account] nid (account = nid x 256) and lid.
//  - [peers]: an entry is a fixed peer when its value is an IPv4 address with an optional port
//    in 0..65535, neither 0.0.0.0 nor 255.255.255.255, and its key is a number that, cut to 48
//    bits, is neither 0 nor the own node id. Each fixed peer (once) goes to out.fixed_peers and
//    its peer-information record (size 88/48, node at 8, the address at 28 and 32, the port at
//    42) to out.peer_records, in key order.
//  - [priorities], read only when the file has a [peers] section: {key, value} as numbers, in
//    key order, to out.priorities.
//
// Thread-safety: a pure function over the caller's objects.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "swarmelconn/vnet_types.h"
#include "swarmelsrv/engine/engine_values.h"
#include "swarmelsrv/settings/peers_ini.h"

namespace swarmelsrv {

struct PeersSettings {
  std::vector<uint64_t> fixed_peers;
  std::vector<swarmelconn::BuddyItemEx> peer_records;
  std::vector<std::pair<uint64_t, uint32_t>> priorities;
};

void apply_peers_ini(const PeersIni& ini, uint64_t own_node, bool server, uint32_t unit_ms, EngineValues& values,
                     PeersSettings& out);

}  // namespace swarmelsrv
