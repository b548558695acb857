/*
 * Turns a registered command line into its install folder, and that folder into socket and lock
 * paths. The folder string is hashed byte for byte, so "/opt/x" and "/opt/x/" give different
 * endpoints.
 */
#include "swarmelrpc/endpoint.h"

#include <sys/un.h>

#include <cstdio>

#include "platform/paths.h"
#include "platform/win_error.h"

namespace swarmelrpc {

uint32_t endpointForHome(const std::string& home, Endpoint& out) {
  std::string dir;
  if (const uint32_t rc = platform::runtimeDir(dir)) return rc;
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : home) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char name[40];
  std::snprintf(name, sizeof name, "swarmelsrv-%016llx", static_cast<unsigned long long>(h));
  const std::string base = platform::joinPath(dir, name);
  // 9 is the length of ".activate", the longest suffix; with a 108-byte sun_path, a base of 98
  // passes and 99 fails.
  if (base.size() + 9 >= sizeof(sockaddr_un{}.sun_path)) return platform::kErrorFilenameExceedRange;
  out.socketPath = base + ".sock";
  out.instanceLockPath = base + ".lock";
  out.activationLockPath = base + ".activate";
  return 0;
}

std::string homeOfServerCommand(std::string_view command) {
  while (!command.empty() && command.front() == ' ') command.remove_prefix(1);
  std::string_view path;
  if (!command.empty() && command.front() == '"') {
    const size_t end = command.find('"', 1);
    if (end == std::string_view::npos) return "";
    path = command.substr(1, end - 1);
  } else {
    // Without a space, find gives npos and substr takes everything.
    path = command.substr(0, command.find(' '));
  }
  if (path.empty() || path.front() != '/') return "";
  const size_t slash = path.rfind('/');
  // "/swarmelsrv" gives "/", since cutting at 0 would yield the empty failure result.
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

}  // namespace swarmelrpc
