// kxtool engine: the engine as kestrix reaches it, one step at a time, from the install tree of
// the data folder (--datadir, else the folder of kxtool; build/dist holds kxtool beside
// tarnelservice/). --root names the service manager's store (else $KX_SERVICE_ROOT or the
// system's). Waits follow [download] of $KX_TIMING_FILE. Log lines go to stderr.
//   engine bind                 binds both libraries; prints "client <code>" and "filestore <code>"
//   engine netbarid             asks the game-menu server; prints "netbarid <id>" (0 when none)
//                               and keeps a valid id in [config] netbarid
//   engine service remove-old   prints "removed" or "not removed"
//   engine service check        prints "registered", or the message for the administrator
//   engine service start|stop   prints the result code
//   engine folder stop|restart|delete|import GID [DIR]
//                               binds and initialises the client library ([config] netbarid)
//                               and runs one engine-folder helper
//                               (cmd_engine_folder.cpp)
// Exit status: 0 when the step succeeded (a code of 0, a netbar id found, the service removed or
// registered), 1 when it did not, 2 usage.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestrix/common/settings.h"
#include "kestrix/download/base/download_timing.h"
#include "kestrix/download/engine/client_entry_points.h"
#include "kestrix/download/engine/library_binding.h"
#include "kestrix/download/engine/netbar_id.h"
#include "kestrix/download/engine/service_control.h"
#include "tools/cli/command_registry.h"
#include "tools/kxtool/cmd_engine_folder.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: kxtool [--datadir DIR] [--root DIR] engine bind|netbarid|service "
               "remove-old|check|start|stop|folder stop|restart|delete|import GID [DIR]\n");
  return 2;
}

int printCode(const char* what, uint32_t code) {
  std::printf("%s %u\n", what, code);
  return code == 0 ? 0 : 1;
}

int runService(const std::string& step) {
  if (step == "remove-old") {
    const bool removed = kcore::RemoveOldService();
    std::printf("%s\n", removed ? "removed" : "not removed");
    return removed ? 0 : 1;
  }
  if (step == "check") {
    std::string message;
    const bool registered = kcore::CheckP2pService(message);
    std::printf("%s\n", registered ? "registered" : message.c_str());
    return registered ? 0 : 1;
  }
  if (step == "start") return printCode("start", kcore::StartP2pService());
  if (step == "stop") return printCode("stop", kcore::StopP2pService());
  return usage();
}

int runEngine(cli::Context& ctx, const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  if (!ctx.storeDir.empty()) ::setenv("KX_SERVICE_ROOT", ctx.storeDir.c_str(), 1);
  kcore::LoadDownloadTiming();
  if (args[0] == "bind" && args.size() == 1) {
    const uint32_t client = kcore::BindClientLibrary();
    const uint32_t fileStore = kcore::BindFileStoreLibrary();
    std::printf("client %u\nfilestore %u\n", client, fileStore);
    return client == 0 && fileStore == 0 ? 0 : 1;
  }
  if (args[0] == "netbarid" && args.size() == 1) {
    const uint32_t id = kcore::FetchAndKeepNetbarId();
    std::printf("netbarid %u\n", id);
    return id != 0 ? 0 : 1;
  }
  if (args[0] == "service" && args.size() == 2) return runService(args[1]);
  if (args[0] == "folder") {
    const uint32_t bound = kcore::BindClientLibrary();
    if (bound != 0) {
      std::printf("client %u\n", bound);
      return 1;
    }
    // The library serves interfaces once initialised, with the café's id as kestrix keeps it.
    const int initialized = kcore::EngineInitializeEx(GetConfigInt("config", "netbarid", 0), 0);
    if (initialized != 0) {
      std::printf("initialize %d\n", initialized);
      return 1;
    }
    return runEngineFolder(args);
  }
  return usage();
}

}  // namespace

KX_CLI_COMMAND("engine", "engine bind|netbarid|service remove-old|check|start|stop|folder stop|restart|delete|import GID [DIR]",
               runEngine);
