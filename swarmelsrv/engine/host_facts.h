// What the engine learns about its machine and repairs in its folder at start.
//
// Contract:
//  - machine_id(path): the standard CRC-32C (start 0xFFFFFFFF, result inverted) of the text of
//    the machine-id file (normally /etc/machine-id) without its line end, with a terminating
//    zero byte. 0 when the file is missing, empty or larger than 4 KiB.
//  - gateways(route_path): the IPv4 gateways of the routing table (/proc/net/route: the third
//    column, hexadecimal in memory order), in table order, each once, neither 0.0.0.0 nor
//    255.255.255.255, at most kMaxGateways (later ones are dropped). Empty when unreadable.
//  - repair_vnet_ini(path): section NET: when PORT_MAPPING (default 1) is not 0 and LOCAL_PORT
//    (default 0) is 64 or less, above 65432, or differs from SUPERNODE (default 0), both are
//    written as "9927" (every other line of the file kept). Returns 0, 1 when it wrote, or the
//    Win32 code of a failed write.
//
// Thread-safety: functions of the calling thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace swarmelsrv {

uint32_t machine_id(const std::string& path);
std::vector<uint32_t> gateways(const std::string& route_path);
uint32_t repair_vnet_ini(const std::string& path);

}  // namespace swarmelsrv
