// Queries of installed services through the service manager (its store is
// platform::ServiceStore::defaultRoot(): $KX_SERVICE_ROOT or the system folder). Works for our
// own services and for the foreign records of outside products alike.
//
// Contract:
//  - QueryServiceState(name): the current state 1-7 (stopped ... paused); 0 when the manager,
//    the service or its state cannot be read (a foreign record without a recorded state).
//  - QueryServiceProcessId(name): the process id of the running service; 0 when none runs or
//    its state cannot be read.
//  - QueryServiceBinaryPath(name, path): the program path of the service's configuration into
//    path and its length in UTF-16 characters; -1 (path emptied) for an empty name, an
//    unknown service, a configuration that cannot be read or a path longer than 259 characters.
//  - ServiceProgramFolder(binaryPath): the folder of the program a service path names, with its
//    trailing "/": a path in double quotes is taken without them (and without the arguments
//    behind them); otherwise everything after the last "/" goes. "" when there is no folder.
//
// Thread-safety: safe from any thread; every call reads the store afresh.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::size_t kMaxServicePathChars = 259;

uint32_t QueryServiceState(std::string_view name);
uint32_t QueryServiceProcessId(std::string_view name);
int QueryServiceBinaryPath(std::string_view name, std::string& path);
std::string ServiceProgramFolder(const std::string& binaryPath);
