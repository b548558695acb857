/*
 * Shared steps of the svcctl commands: choosing the store directory, reporting a result code and
 * opening a service by name. Commands pass their last code to report and return its value as the
 * exit status.
 */
#include "tools/svcctl/svcctl_common.h"

#include <cstdio>

namespace svcctl {

std::string rootOf(const cli::Context& ctx) {
  return ctx.storeDir.empty() ? platform::ServiceStore::defaultRoot() : ctx.storeDir;
}

int report(const std::string& what, uint32_t code) {
  if (code == 0) return 0;
  std::fprintf(stderr, "svcctl: %s: (%u) %s\n", what.c_str(), code, platform::serviceErrorText(code).c_str());
  return 1;
}

bool openService(const cli::Context& ctx, const std::string& name, uint32_t access,
                 std::optional<platform::ServiceHandle>& out, platform::ServiceTiming timing) {
  std::optional<platform::ServiceManager> scm;
  uint32_t rc = platform::ServiceManager::open(platform::kScManagerConnect, scm, rootOf(ctx), timing);
  if (rc == 0) rc = scm->openService(name, access, out);
  // The failure is printed here, so callers just return 1.
  if (rc != 0) report("open " + name, rc);
  return rc == 0;
}

}  // namespace svcctl
