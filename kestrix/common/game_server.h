// Where the café's game-menu server is: the outside service "trovgamemgr64" keeps its own
// settings in "config/config.ini" under the folder of its program.
//
// Contract:
//  - GameServerConfigPathFor(binaryPath): that settings path for a service program path: a
//    path in double quotes is taken without them (and without arguments after them); the
//    last component is replaced by "config/config.ini".
//  - GetGameServerIp(): [config] "serverip" of the server's settings, "127.0.0.1" when the
//    key is missing, "" when the service is not installed. The text is returned as stored.
//    The settings path is worked out by the first call that finds the service and kept for
//    the life of the process (a later move of the service is not seen).
//  - IsGameServerLocal(adapters): whether the server runs on this PC: false when no
//    connected adapter has an address, when the service is not installed, or when
//    "serverip" (default "127.0.0.1") is no IPv4 address or is 0.0.0.0; then true for any
//    127.x.x.x address, else true exactly when it is an address of a connected adapter.
//    Reads the service record and the file anew on every call.
//
// Thread-safety: safe from any thread; the kept path is set once under a lock.
#pragma once

#include <string>

#include "kestrix/common/adapter_source.h"

inline constexpr const char* kGameServerService = "trovgamemgr64";

std::string GameServerConfigPathFor(const std::string& binaryPath);
std::string GetGameServerIp();
bool IsGameServerLocal(const IAdapterSource& adapters = SystemAdapters());
