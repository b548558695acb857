/*
 * Brackets one command's use of the client library. open checks the options, loads the library,
 * initialises it on request and creates the interface object; close releases that object and
 * settles the exit status. The session template in command_args.h joins the two: it runs the
 * command's body on the object from open and passes the body's status to close. close needs both
 * the api pointer and the object that open handed out, so it is called only after open gave a
 * non-null object.
 */
#include "tools/apitool/session.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "tools/cli/cli_args.h"

namespace apitool {

int usage(const char* line) {
  std::fprintf(stderr, "usage: apitool [--lib FILE] %s\n", line);
  return 2;
}

corvane_interface* open(cli::Context& ctx, const std::vector<std::string>& args, const char* line,
                        const ApiLibrary*& api, int& status, bool always_init) {
  // status is set ahead of the steps that can fail, so each early return needs only null: 2 holds
  // while the options are read, 1 from the load onwards.
  status = 2;
  uint32_t account = 0;
  bool init = always_init;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--init" && i + 1 < args.size()) {
      // With --init given twice, the later account replaces the earlier one.
      if (!cli::parseU32("apitool", args[++i], account)) return nullptr;
      init = true;
    } else {
      usage(line);
      return nullptr;
    }
  }
  status = 1;
  api = load(ctx);
  if (api == nullptr) return nullptr;
  if (init && report("corvane_initialize_ex", api->initialize_ex(account, 0)) != 0) return nullptr;
  // Starts as null so that a create call that does not set it makes open return null.
  corvane_interface* object = nullptr;
  // Taken after load and initialise, so the printed time covers the create call alone. The steady
  // clock keeps changes of the system time out of it.
  const auto start = std::chrono::steady_clock::now();
  const int rc = api->create_interface(u"apitool", &object);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // The code is shown in both forms because a negative one is easier to recognise in hex: -1
  // prints as -1 (0xFFFFFFFF).
  std::printf("corvane_create_interface: %d (0x%08X) in %lld ms\n", rc, static_cast<unsigned>(rc),
              static_cast<long long>(ms));
  status = rc == 0 ? 0 : 1;
  return object;
}

// Releases the object even when the body failed. The result is folded to 0 or 1, so a body status
// of 5 exits as 1 and the exact code is seen only in the printed output.
int close(const ApiLibrary* api, corvane_interface* object, int status) {
  const int rc = api->release_interface(object);
  std::printf("corvane_release_interface: %d\n", rc);
  return status != 0 || rc != 0 ? 1 : 0;
}

void printTransferStatistics(const corvane_transfer_statistics& s) {
  std::printf("TotalBytesReceived: %llu\nTotalBytesSent: %llu\n",
              static_cast<unsigned long long>(s.total_bytes_received),
              static_cast<unsigned long long>(s.total_bytes_sent));
  // These are 32-bit values and share one %u loop; the two byte totals above are printed apart,
  // widened to match %llu. A new u32 field needs only a row here, and rows print in this order.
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
  };
  for (const auto& [name, value] : fields) std::printf("%s: %u\n", name, value);
}

}  // namespace apitool
