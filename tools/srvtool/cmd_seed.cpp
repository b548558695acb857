// srvtool seed DIR FOLDER:CONTENTID...: starts the engine of the install tree DIR in this
// process, adds each FOLDER (complete, status 4) with its ContentId to the folder store, prints
// "serving PORT" (the connection library's TCP port) and serves peers until SIGTERM or SIGINT;
// then prints "vmhwm KB" (the process's peak resident size) and stops the engine.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "swarmelconn/instance.h"
#include "swarmelconn/vnet.h"
#include "swarmelsrv/engine/transfer_engine.h"
#include "swarmelsrv/store/folder_record.h"
#include "tools/cli/command_registry.h"
#include "tools/srvtool/engine_start.h"
#include "tools/srvtool/fail.h"

namespace {

bool parseId(const std::string& hex, uint8_t out[16]) {
  if (hex.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    char* end = nullptr;
    const std::string byte = hex.substr(2 * i, 2);
    out[i] = static_cast<uint8_t>(std::strtoul(byte.c_str(), &end, 16));
    if (*end != '\0') return false;
  }
  return true;
}

std::string vmhwm() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
  return "?";
}

int seedCommand(cli::Context&, const std::vector<std::string>& args) {
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: srvtool seed DIR FOLDER:CONTENTID...\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any engine thread starts

  int exitCode = 0;
  const auto started = srvtool::startEngine(args[0], exitCode);
  if (!started) return exitCode;
  swarmelsrv::TransferEngine& engine = *started;
  for (size_t i = 1; i < args.size(); ++i) {
    const size_t colon = args[i].rfind(':');
    uint8_t id[16];
    if (colon == std::string::npos || !parseId(args[i].substr(colon + 1), id)) {
      std::fprintf(stderr, "srvtool: FOLDER:CONTENTID expected, not %s\n", args[i].c_str());
      engine.stop();
      return 2;
    }
    const std::u16string root = platform::utf8ToUtf16(args[i].substr(0, colon));
    swarmelsrv::FolderStore::NewFolder folder;
    folder.owner_id = swarmelsrv::FolderRecord::kMinOwner;
    folder.folder_id = id;
    folder.content_id = id;
    folder.total_bytes = 1;
    folder.root = root;
    if (const uint32_t rc = engine.store().add_folder(folder)) {
      engine.stop();
      return srvtool::fail("add folder " + args[i], rc);
    }
  }
  swarmelconn::Instance* net = vnet_instance();
  std::printf("serving %u\n", net ? net->boundPort() : 0);
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  std::printf("vmhwm%s\n", vmhwm().c_str());
  engine.stop();
  engine.mark_stopped();
  return 0;
}

KX_CLI_COMMAND("seed", "seed DIR FOLDER:CONTENTID...   serve folders from an engine started in-process", seedCommand);

}  // namespace
