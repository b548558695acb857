/*
 * Wide signed settings values are brought into range before they are narrowed to 32 bits, and node
 * ids are cut from a file time. The functions keep no state and need no call order.
 */
#include "swarmelsrv/engine/settings_rules.h"

#include <time.h>

#include <algorithm>

namespace swarmelsrv {

uint32_t convert_bandwidth(int64_t v) {
  if (v < 0) return 0;
  if (v <= 998) return static_cast<uint32_t>(v * 1048576);
  if (v <= 1022975) return static_cast<uint32_t>(v * 1024);
  // 998 MiB/s is 1,046,478,848 and 1,022,975 KiB/s is 1,047,526,400, so both scaled ranges end
  // below this cap, which equals 999 MiB/s.
  if (v > 0x3E700000) return 0;
  return static_cast<uint32_t>(v);
}

uint32_t download_connections(int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 1, 256)); }

uint32_t upload_connections(int64_t v, bool server) {
  return static_cast<uint32_t>(server ? std::clamp<int64_t>(v, 1234, 4321) : std::clamp<int64_t>(v, 64, 256));
}

uint32_t connections_per_node(int64_t cpn, int64_t multiconns) {
  // A count that is negative or above 65,535 also falls back to 1, even when both values agree.
  return cpn != 0 && cpn == multiconns && cpn > 0 && cpn <= 0xFFFF ? static_cast<uint32_t>(cpn) : 1;
}

uint32_t limit_mode(int64_t local_limits, bool server) {
  if (local_limits == 0 || local_limits == 2) return static_cast<uint32_t>(local_limits);
  return server ? 2 : 3;
}

uint32_t max_connecting(int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 1, 32)); }

uint32_t interval_override_ms(int64_t time, uint32_t unit_ms) {
  return time >= 55 && time <= 420 ? static_cast<uint32_t>(time) * unit_ms : 0;
}

uint32_t tracker_default_port(int64_t v, uint32_t fallback) {
  return v > 0 && v < 65535 ? static_cast<uint32_t>(v) : fallback;
}

bool is_server_node(std::string_view server_attribute) {
  return !server_attribute.empty() && (server_attribute[0] == '1' || server_attribute[0] == 'y');
}

uint64_t node_id_from_filetime(uint64_t filetime, bool server) {
  // The shift makes one id step 128 x 100 ns = 12.8 µs; two times within a step give the same id.
  // The 32-bit server form repeats after about 15 hours.
  const uint64_t x = ((filetime + 0x26EC66F62B4800ull) >> 7) & 0xFFFFFFFFFFFFull;
  return server ? (x & 0xFFFFFFFFull) : x;
}

uint64_t filetime_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100 +
         116444736000000000ull;
}

}  // namespace swarmelsrv
