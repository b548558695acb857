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
    std::printf("TotalBytesReceived: %llu\nTotalBytesSent: %llu\n",
                static_cast<unsigned long long>(s.total_bytes_received),
                static_cast<unsigned long long>(s.total_bytes_sent));
    const std::pair<const char*, uint32_t> fields[] = {
        {"CurrentReceivingRate", s.current_receiving_rate},
        {"CurrentSendingRate", s.current_sending_rate},
        {"MaximumReceiveRate", s.maximum_receive_rate},
        {"MaximumSendRate", s.maximum_send_rate},
        {"CurrentReceivingConnections", s.current_receiving_connections},
        {"CurrentSendingConnections", s.current_sending_connections},
        {"MaximumReceiveConnections", s.maximum_receive_connections},
        {"MaximumSendConnections", s.maximum_send_connections},
        {"MaxReceiveRateLimit", s.max_receive_rate_limit},
        {"MaxSendRateLimit", s.max_send_rate_limit},
        {"MaxReceiveConnectionLimit", info.max_receive_connection_limit},
        {"MaxSendConnectionLimit", info.max_send_connection_limit},
    };
    for (const auto& [name, value] : fields) std::printf("%s: %u\n", name, value);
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
