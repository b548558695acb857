// Service commands: connect (an interface object is created, timed and released), conninfo (the
// service's connection information through it) and stop-service (its hard stop). Each takes
// --init ACCOUNT to run corvane_initialize_ex first, as a host does; without it the library
// runs on its defaults (and the timing file, when $KX_TIMING_FILE names one).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/apitool/api_library.h"
#include "tools/apitool/session.h"
#include "tools/cli/cli_args.h"

namespace {

constexpr const char* kConnectUsage = "connect [--init ACCOUNT]";
constexpr const char* kInfoUsage = "conninfo [--init ACCOUNT]";
constexpr const char* kStopUsage = "stop-service [--init ACCOUNT]";

int runConnect(cli::Context& ctx, const std::vector<std::string>& args) {
  const apitool::ApiLibrary* api = nullptr;
  int status = 0;
  corvane_interface* object = apitool::open(ctx, args, kConnectUsage, api, status);
  return object ? apitool::close(api, object, status) : status;
}

int runConnInfo(cli::Context& ctx, const std::vector<std::string>& args) {
  const apitool::ApiLibrary* api = nullptr;
  int status = 0;
  corvane_interface* object = apitool::open(ctx, args, kInfoUsage, api, status);
  if (!object) return status;
  corvane_connection_information info{};
  status = apitool::report("GetConnectionInformation", object->GetConnectionInformation(&info));
  if (status == 0) {
    const corvane_transfer_statistics& s = info.statistics;
    apitool::printTransferStatistics(s);
    std::printf("MaxReceiveConnectionLimit: %u\nMaxSendConnectionLimit: %u\n", info.max_receive_connection_limit,
                info.max_send_connection_limit);
  }
  return apitool::close(api, object, status);
}

int runStopService(cli::Context& ctx, const std::vector<std::string>& args) {
  const apitool::ApiLibrary* api = nullptr;
  int status = 0;
  corvane_interface* object = apitool::open(ctx, args, kStopUsage, api, status);
  if (!object) return status;
  status = apitool::report("StopService", object->StopService());
  return apitool::close(api, object, status);
}

}  // namespace

KX_CLI_COMMAND("connect", kConnectUsage, runConnect);
KX_CLI_COMMAND("conninfo", kInfoUsage, runConnInfo);
KX_CLI_COMMAND("stop-service", kStopUsage, runStopService);
