// Settings of one connection-library instance, read from section [NET] of vnet.ini.
//
//   LOCAL_PORT          TCP port the listener binds (default 9927)
//   BIND_ADDR           IPv4 address the listener and outgoing connections bind (default 0.0.0.0)
//   ADVERTISE_ADDR      own address handed out as peer information (default: none, then the
//                       local address given to vnet_setserver)
//   CONNECT_TIMEOUT_MS  time-out of a TCP connect (default 5000)
//   FORCE_KIND          tests only: kind code 2..5 that connections report instead of 1 (0 off)
//
// The handshake time-out (10 s) is no INI key; tests shorten it in the record.
//
// loadConfig returns 0, or 87 with the offending key logged when a present value is invalid
// (a port outside 1..65535, an address that is no dotted IPv4, a kind outside 0..5, a time-out
// of 0); the record then holds the defaults for the invalid keys. A missing file reads as all
// defaults.
//
// Thread-safety: plain data and a pure reader.
#pragma once

#include <cstdint>
#include <string>

namespace swarmelconn {

struct Config {
  uint16_t localPort = 9927;
  uint32_t bindAddress = 0;       // network byte order
  uint32_t advertiseAddress = 0;  // network byte order; 0 = from vnet_setserver
  uint32_t connectTimeoutMs = 5000;
  uint32_t handshakeTimeoutMs = 10000;
  uint32_t forceKind = 0;
  uint64_t node = 0;              // own node id until a login names it
};

uint32_t loadConfig(const std::string& iniPath, Config& out);

}  // namespace swarmelconn
