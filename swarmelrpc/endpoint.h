// Where the transfer service of one install folder listens, and who may talk to it.
//
// Contract:
//  - endpointForHome(home, out): the paths of the service of the install folder `home` (the
//    folder of the service program) in the owner-only runtime folder (platform::runtimeDir):
//    "swarmelsrv-<16 hex digits>.sock", ".lock" (held by the running instance for its life) and
//    ".activate" (serialises activations), the digits a 64-bit FNV-1a of home. 0 or the
//    runtime folder's Win32 code; 206 when a path would not fit a socket address.
//  - homeOfServerCommand(cmd): the folder of the program of a registered server command line
//    ("\"/opt/x/swarmelsrv\" -arg" or an unquoted path); "" when it names no absolute path.
//  - admitPeer(peer, own): the service's own user and root may call; nobody else.
//  - peerUid(fd, uid): the connected peer's user from SO_PEERCRED; false when unknown.
//    (Both are the platform's one rule for every local endpoint, platform/peer_credentials.h.)
//
// Thread-safety: pure functions apart from runtimeDir's folder check; safe from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/peer_credentials.h"

namespace swarmelrpc {

struct Endpoint {
  std::string socketPath;
  std::string instanceLockPath;
  std::string activationLockPath;
};

uint32_t endpointForHome(const std::string& home, Endpoint& out);
std::string homeOfServerCommand(std::string_view command);
using platform::admitPeer;
using platform::peerUid;

}  // namespace swarmelrpc
