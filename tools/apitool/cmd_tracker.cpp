// Tracker commands: tracker-totals HOST PORT and tracker-peers HOST PORT FOLDERID. Both start
// the library first, as a host does (the queries send the node id it reads from peers.ini),
// and print the result with both counts.
#include <cstdio>
#include <string>

#include "tools/apitool/api_library.h"
#include "tools/apitool/id_text.h"
#include "tools/cli/cli_args.h"

namespace {

const char* kTotalsUsage = "tracker-totals HOST PORT [--account N]";
const char* kPeersUsage = "tracker-peers HOST PORT FOLDERID-HEX [--account N]";

int usage(const char* line) {
  std::fprintf(stderr, "usage: apitool [--lib FILE] %s\n", line);
  return 2;
}

// The library started with the account of --account (default 0); null after printing why not.
const apitool::ApiLibrary* start(cli::Context& ctx, const std::vector<std::string>& rest, const char* line,
                                 int& status) {
  uint32_t account = 0;
  if (!rest.empty() && (rest.size() != 2 || rest[0] != "--account" || !cli::parseU32("apitool", rest[1], account))) {
    status = usage(line);
    return nullptr;
  }
  const apitool::ApiLibrary* api = apitool::load(ctx);
  status = 1;
  if (api == nullptr) return nullptr;
  const int started = api->initialize_ex(account, 0);
  if (started != 0) {
    apitool::report("corvane_initialize_ex", started);
    return nullptr;
  }
  return api;
}

int runTotals(cli::Context& ctx, const std::vector<std::string>& args) {
  if (args.size() < 2) return usage(kTotalsUsage);
  int status = 0;
  const apitool::ApiLibrary* api = start(ctx, {args.begin() + 2, args.end()}, kTotalsUsage, status);
  if (api == nullptr) return status;
  uint32_t folders = 0, peers = 0;
  const int result = api->tracker_totals(args[0].c_str(), args[1].c_str(), &folders, &peers);
  std::printf("corvane_GetTotalFoldersAndPeersOnTracker: %d folders=%u peers=%u\n", result, folders, peers);
  api->uninitialize();
  return result == 0 ? 0 : 1;
}

int runPeers(cli::Context& ctx, const std::vector<std::string>& args) {
  if (args.size() < 3) return usage(kPeersUsage);
  corvane_id folder{};
  if (!apitool::parseId(args[2], folder)) return 2;
  int status = 0;
  const apitool::ApiLibrary* api = start(ctx, {args.begin() + 3, args.end()}, kPeersUsage, status);
  if (api == nullptr) return status;
  uint32_t first = 0, second = 0;
  const int result = api->tracker_folder_peers(args[0].c_str(), args[1].c_str(), &folder, &first, &second);
  std::printf("corvane_GetTotalPeersOfFolder: %d first=%u second=%u\n", result, first, second);
  api->uninitialize();
  return result == 0 ? 0 : 1;
}

}  // namespace

KX_CLI_COMMAND("tracker-totals", kTotalsUsage, runTotals);
KX_CLI_COMMAND("tracker-peers", kPeersUsage, runPeers);
