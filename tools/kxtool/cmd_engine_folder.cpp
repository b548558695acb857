// kxtool engine folder stop|restart|delete|import GID [DIR]: one engine-folder helper of the
// download tasks on the bound engine of the install tree, as the downloaded page runs it.
// import takes the folder in drive form (translated through [drives] of config.ini).
// Prints "ok", or the helper's message (the log lines of a failure go to stderr).
// Exit status: 0 the helper succeeded; 1 it failed; 2 usage.
#include "tools/kxtool/cmd_engine_folder.h"

#include <cstdio>

#include "kestrix/common/wide_text.h"
#include "kestrix/download/base/task_message_log.h"
#include "kestrix/download/engine/client_entry_points.h"
#include "kestrix/download/task/engine_folder_ops.h"
#include "tools/cli/cli_args.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: kxtool [--datadir DIR] engine folder stop|restart|delete|import GID [DIR]\n");
  return 2;
}

}  // namespace

int runEngineFolder(const std::vector<std::string>& args) {
  uint32_t gid = 0;
  if (args.size() < 3 || !cli::parseU32("kxtool", args[2], gid)) return usage();
  const std::string& step = args[1];
  const bool import = step == "import";
  if (args.size() != (import ? 4u : 3u)) return usage();
  std::string message;
  bool ok = false;
  if (step == "stop" || step == "restart") {
    ok = kcore::StartStopEngineFolder(gid, step == "restart", message);
  } else if (step == "delete") {
    ok = kcore::DeleteEngineFolders({gid}, message) && message.empty();
  } else if (import) {
    ok = kcore::ImportEngineFolder(gid, Utf8ToWide(args[3]), message);
  } else {
    return usage();
  }
  for (const std::string& line : kcore::TaskMessageLog::Instance().TakeAll()) std::fprintf(stderr, "%s\n", line.c_str());
  std::printf("%s\n", ok ? "ok" : message.empty() ? "failed" : message.c_str());
  return ok ? 0 : 1;
}
