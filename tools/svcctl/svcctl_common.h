// Helpers shared by the svcctl command files: opening the store named by --root and reporting
// a failed call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/service_manager.h"
#include "tools/cli/command_registry.h"

namespace svcctl {

std::string rootOf(const cli::Context& ctx);
// Opens the manager and the named service; prints the failure and returns false.
bool openService(const cli::Context& ctx, const std::string& name, uint32_t access,
                 std::optional<platform::ServiceHandle>& out, platform::ServiceTiming timing = {});
// Prints "svcctl: <what>: (<code>) <text>" and returns exit status 1 (0 for code 0).
int report(const std::string& what, uint32_t code);

}  // namespace svcctl
