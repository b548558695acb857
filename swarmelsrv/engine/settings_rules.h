// The rules that turn settings values into engine values: defaults, clamps, conversions.
//
// Contract:
//  - convert_bandwidth(v): v <= 998 is MiB/s (v x 1,048,576); 999..1,022,975 KiB/s (v x 1024);
//    above that bytes per second, and above 0x3E700000 (1,047,527,424) 0. A negative value gives
//    0 (no limit). The threads treat a result below 4097 as no limit.
//  - download_connections(v): 1..256. upload_connections(v, server): 64..256, on a server node
//    1234..4321.
//  - connections_per_node(cpn, multiconns): cpn when multiconns equals it and it is not 0, else 1.
//  - limit_mode(local_limits, server): 0 and 2 stay; anything else 3, on a server node 2.
//  - max_connecting(v): below 1 gives 1, above 32 gives 32.
//  - interval_override_ms(time, unit_ms): time x unit for 55..420, else 0 (no override).
//  - tracker_default_port(v, fallback): v when 1..65534, else fallback.
//  - is_server_node(text): the `server` attribute starts with '1' or 'y'.
//  - node_id_from_filetime(ft, server): ((ft + 0x26EC66F62B4800) >> 7) cut to 48 bits, on a
//    server node to 32. filetime_now(): the system time in 100-ns units since 1601.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string_view>

namespace swarmelsrv {

uint32_t convert_bandwidth(int64_t v);
uint32_t download_connections(int64_t v);
uint32_t upload_connections(int64_t v, bool server);
uint32_t connections_per_node(int64_t cpn, int64_t multiconns);
uint32_t limit_mode(int64_t local_limits, bool server);
uint32_t max_connecting(int64_t v);
uint32_t interval_override_ms(int64_t time, uint32_t unit_ms);
uint32_t tracker_default_port(int64_t v, uint32_t fallback);
bool is_server_node(std::string_view server_attribute);
uint64_t node_id_from_filetime(uint64_t filetime, bool server);
uint64_t filetime_now();

}  // namespace swarmelsrv
