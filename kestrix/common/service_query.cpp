/*
 * Answers questions about one installed service. The state, process id and path queries share a
 * helper that opens the manager and then the service with the access asked for, and they turn
 * failures into 0 or -1. The folder function works on text alone.
 */
#include "kestrix/common/service_query.h"

#include <optional>

#include "kestrix/common/log.h"
#include "platform/service_manager.h"
#include "platform/text.h"

namespace {

bool openService(std::string_view name, uint32_t access, std::optional<platform::ServiceHandle>& out) {
  std::optional<platform::ServiceManager> scm;
  uint32_t rc = platform::ServiceManager::open(platform::kScManagerConnect, scm);
  // The manager is used only after it opened, and rc keeps the code of the step that failed.
  if (rc == 0) rc = scm->openService(name, access, out);
  if (rc != 0) kxlog()->debug("open service {} failed: {}", name, rc);
  return rc == 0;
}

}  // namespace

uint32_t QueryServiceState(std::string_view name) {
  std::optional<platform::ServiceHandle> service;
  if (!openService(name, platform::kServiceQueryStatus, service)) return 0;
  platform::ServiceStatus status;
  if (service->queryStatus(status) != 0) return 0;
  return status.currentState;
}

uint32_t QueryServiceProcessId(std::string_view name) {
  std::optional<platform::ServiceHandle> service;
  if (!openService(name, platform::kServiceQueryStatus, service)) return 0;
  platform::ServiceStatus status;
  // A stopped service answers 0 whatever process id its record holds.
  if (service->queryStatus(status) != 0 || status.currentState == platform::kServiceStopped) return 0;
  return status.processId;
}

int QueryServiceBinaryPath(std::string_view name, std::string& path) {
  path.clear();
  std::optional<platform::ServiceHandle> service;
  if (name.empty() || !openService(name, platform::kServiceQueryConfig, service)) return -1;
  // Asked like the system call is asked: size first, then the record.
  platform::ServiceConfig config;
  uint32_t needed = 0;
  // A size of 0 must be refused as too small, since that answer brings the needed size; any other
  // result ends the query.
  if (service->queryConfig(config, 0, &needed) != platform::kErrorInsufficientBuffer) return -1;
  if (service->queryConfig(config, needed) != 0) return -1;
  const std::size_t chars = platform::utf8ToUtf16(config.binaryPathName).size();
  if (chars > kMaxServicePathChars) return -1;
  path = config.binaryPathName;
  return static_cast<int>(chars);
}

std::string ServiceProgramFolder(const std::string& binaryPath) {
  std::string program = binaryPath;
  if (!program.empty() && program.front() == '"') {
    const auto close = program.find('"', 1);
    // For "/opt/a b/run" -x in quotes, close is 13 and the 12 characters between remain. Without a
    // closing quote the whole rest is taken.
    program = program.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  const auto slash = program.rfind('/');
  return slash == std::string::npos ? "" : program.substr(0, slash + 1);
}
