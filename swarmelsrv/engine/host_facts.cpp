/*
 * Derives a checksum from the machine's id file, lists its gateways from the routing table, and
 * repairs a pair of port settings. The functions share no state and need no order. The two readers
 * turn a failed read into 0 or an empty list, which looks the same as a file with nothing usable.
 */
#include "swarmelsrv/engine/host_facts.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "enginecommon/crc32c.h"
#include "platform/ini.h"
#include "platform/whole_file.h"
#include "swarmelsrv/engine/engine_values.h"

namespace swarmelsrv {

uint32_t machine_id(const std::string& path) {
  std::string text;
  if (platform::readWholeFile(path, 4096, text) != 0) return 0;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return 0;
  // The zero byte is part of the checksummed text, so dropping it would change the id of every
  // machine.
  text.push_back('\0');
  return ~crc32c(kCrc32cStart, text.data(), text.size());
}

std::vector<uint32_t> gateways(const std::string& route_path) {
  std::vector<uint32_t> out;
  std::string table;
  if (platform::readWholeFile(route_path, 1u << 20, table) != 0) return out;
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // column names
  while (std::getline(lines, line) && out.size() < kMaxGateways) {
    std::istringstream fields(line);
    std::string iface, destination, gateway;
    if (!(fields >> iface >> destination >> gateway) || gateway.size() != 8) continue;
    char* end = nullptr;
    const unsigned long value = std::strtoul(gateway.c_str(), &end, 16);
    if (*end != '\0') continue;
    // The kernel prints the address as the host-order value of its in-memory (network order)
    // bytes, so the number read back is already in network order here.
    const auto address = static_cast<uint32_t>(value);
    if (address == 0 || address == 0xFFFFFFFFu) continue;
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  }
  return out;
}

uint32_t repair_vnet_ini(const std::string& path) {
  if (platform::getProfileInt("NET", "PORT_MAPPING", 1, path) == 0) return 0;
  const uint32_t local = platform::getProfileInt("NET", "LOCAL_PORT", 0, path);
  const uint32_t supernode = platform::getProfileInt("NET", "SUPERNODE", 0, path);
  if (local > 64 && local <= 65432 && local == supernode) return 0;
  if (const uint32_t rc = platform::writeProfileString("NET", "LOCAL_PORT", "9927", path)) return rc;
  // If this write fails the first one stays; a SUPERNODE other than 9927 then still differs from
  // LOCAL_PORT, so the next call repairs again.
  if (const uint32_t rc = platform::writeProfileString("NET", "SUPERNODE", "9927", path)) return rc;
  return 1;
}

}  // namespace swarmelsrv
