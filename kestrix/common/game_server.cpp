/*
 * Finds the game server's address by going from the service record to the program's folder and on
 * to its config.ini. GetGameServerIp keeps the path in a static and rereads only the file, while
 * IsGameServerLocal looks the service up again and compares the address with the adapters'.
 */
#include "kestrix/common/game_server.h"

#include <arpa/inet.h>

#include <mutex>

#include "kestrix/common/adapter_address_map.h"
#include "kestrix/common/service_query.h"
#include "platform/ini.h"

namespace {

constexpr const char* kDefaultServerIp = "127.0.0.1";
constexpr std::size_t kServerIpChars = 260;

// The service's program path, or "" when it is not installed (a path of 2 characters or less
// names no program in a folder).
std::string serverConfigPath() {
  std::string binary;
  if (QueryServiceBinaryPath(kGameServerService, binary) <= 2) return "";
  return GameServerConfigPathFor(binary);
}

std::string readServerIp(const std::string& configPath) {
  return platform::getProfileString("config", "serverip", kDefaultServerIp, configPath, kServerIpChars);
}

}  // namespace

std::string GameServerConfigPathFor(const std::string& binaryPath) {
  return ServiceProgramFolder(binaryPath) + "config/config.ini";
}

std::string GetGameServerIp() {
  static std::mutex lock;
  static std::string configPath;
  std::string path;
  {
    std::lock_guard guard(lock);
    // An empty result is not kept, so a service installed later is still found.
    if (configPath.empty()) configPath = serverConfigPath();
    path = configPath;
  }
  if (path.empty()) return "";
  return readServerIp(path);
}

bool IsGameServerLocal(const IAdapterSource& adapters) {
  AdapterAddressMap map;
  if (map.Refresh(adapters) == 0) return false;
  const std::string configPath = serverConfigPath();
  if (configPath.empty()) return false;
  in_addr address{};
  if (::inet_pton(AF_INET, readServerIp(configPath).c_str(), &address) != 1 || address.s_addr == 0) return false;
  if ((ntohl(address.s_addr) >> 24) == 127) return true;
  return map.Contains(address.s_addr);
}
