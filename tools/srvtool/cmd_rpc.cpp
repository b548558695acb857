// srvtool rpc: calls of the folder manager through activation, as the client library makes them
// (the service is started when it does not run). Prints the call's result as "hr=0x........" and
// its output; exit status 0 when the call did what was asked (last-change: 0; stop-engine: 3, this
// call stopped the engine), 1 otherwise.
#include <cstdio>

#include "swarmelrpc/activation.h"
#include "tools/cli/command_registry.h"
#include "tools/srvtool/options.h"

namespace {

constexpr const char* kUsage =
    "rpc [--store DIR] [--start-timeout MS] last-change|stop-engine   (folder manager calls)";

int runRpc(cli::Context& ctx, const std::vector<std::string>& args) {
  srvtool::Options o;
  swarmelrpc::ActivationOptions activation;
  if (!srvtool::parseOptions(args, {"--store", "--start-timeout"}, o) || o.plain.size() != 1 ||
      !srvtool::numberOption(o, "--start-timeout", 1, 3600000, activation.startTimeoutMs, activation.startTimeoutMs)) {
    std::fprintf(stderr, "usage: srvtool %s\n", kUsage);
    return 2;
  }
  if (o.named.count("--store"))
    activation.storeRoot = o.named["--store"];
  else if (!ctx.storeDir.empty())
    activation.storeRoot = ctx.storeDir;
  const std::string& what = o.plain[0];
  if (what != "last-change" && what != "stop-engine") {
    std::fprintf(stderr, "usage: srvtool %s\n", kUsage);
    return 2;
  }
  std::unique_ptr<swarmelrpc::FolderManagerStub> fm;
  swarmelrpc::HRESULT hr = swarmelrpc::createFolderManager(activation, fm);
  if (hr != 0) {
    std::printf("activation hr=0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  if (what == "last-change") {
    uint32_t change = 0;
    hr = fm->GetLastChange(&change);
    std::printf("hr=0x%08X", static_cast<unsigned>(hr));
    if (hr == 0) std::printf(" change=%u", change);
    std::printf("\n");
  } else {
    hr = fm->corvane_datatypes(nullptr, nullptr);
    std::printf("hr=0x%08X\n", static_cast<unsigned>(hr));
    return hr == 3 ? 0 : 1;
  }
  return hr == 0 ? 0 : 1;
}

}  // namespace

KX_CLI_COMMAND("rpc", kUsage, runRpc);
