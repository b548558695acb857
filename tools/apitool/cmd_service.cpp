// Service commands: connect (an interface object is created, timed and released), conninfo (the
// service's connection information through it) and stop-service (its hard stop). Each takes
// --init ACCOUNT to run corvane_initialize_ex first, as a host does; without it the library
// runs on its defaults (and the timing file, when $KX_TIMING_FILE names one).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/apitool/api_library.h"
#include "tools/cli/cli_args.h"

namespace {

int usage(const char* line) {
  std::fprintf(stderr, "usage: apitool [--lib FILE] %s\n", line);
  return 2;
}

// Loads the library, runs the optional initialisation and creates the calling thread's object,
// printing the result and the time it took. Null when any step failed (the status in *status).
corvane_interface* open(cli::Context& ctx, const std::vector<std::string>& args, const char* line,
                        const apitool::ApiLibrary*& api, int& status) {
  status = 2;
  uint32_t account = 0;
  bool init = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--init" && i + 1 < args.size()) {
      if (!cli::parseU32("apitool", args[++i], account)) return nullptr;
      init = true;
    } else {
      usage(line);
      return nullptr;
    }
  }
  status = 1;
  api = apitool::load(ctx);
  if (api == nullptr) return nullptr;
  if (init && apitool::report("corvane_initialize_ex", api->initialize_ex(account, 0)) != 0) return nullptr;
  corvane_interface* object = nullptr;
  const auto start = std::chrono::steady_clock::now();
  const int rc = api->create_interface(u"apitool", &object);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("corvane_create_interface: %d (0x%08X) in %lld ms\n", rc, static_cast<unsigned>(rc),
              static_cast<long long>(ms));
  status = rc == 0 ? 0 : 1;
  return object;
}

int close(const apitool::ApiLibrary* api, corvane_interface* object, int status) {
  const int rc = api->release_interface(object);
  std::printf("corvane_release_interface: %d\n", rc);
  return status != 0 || rc != 0 ? 1 : 0;
}

constexpr const char* kConnectUsage = "connect [--init ACCOUNT]";
constexpr const char* kInfoUsage = "conninfo [--init ACCOUNT]";
constexpr const char* kStopUsage = "stop-service [--init ACCOUNT]";

int runConnect(cli::Context& ctx, const std::vector<std::string>& args) {
  const apitool::ApiLibrary* api = nullptr;
  int status = 0;
  corvane_interface* object = open(ctx, args, kConnectUsage, api, status);
  return object ? close(api, object, status) : status;
}

int runConnInfo(cli::Context& ctx, const std::vector<std::string>& args) {
  const apitool::ApiLibrary* api = nullptr;
  int status = 0;
  corvane_interface* object = open(ctx, args, kInfoUsage, api, status);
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
  return close(api, object, status);
}

int runStopService(cli::Context& ctx, const std::vector<std::string>& args) {
  const apitool::ApiLibrary* api = nullptr;
  int status = 0;
  corvane_interface* object = open(ctx, args, kStopUsage, api, status);
  if (!object) return status;
  status = apitool::report("StopService", object->StopService());
  return close(api, object, status);
}

}  // namespace

KX_CLI_COMMAND("connect", kConnectUsage, runConnect);
KX_CLI_COMMAND("conninfo", kInfoUsage, runConnInfo);
KX_CLI_COMMAND("stop-service", kStopUsage, runStopService);
