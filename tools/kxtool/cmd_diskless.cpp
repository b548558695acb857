// kxtool diskless: the diskless server's client as kestrix runs it: the server found through its
// "trovserver64" service record, told on 127.0.0.1:11501.
//   diskless notify GID FOLDER [--first]
//                       copies "<GID>.ico" of the game folder FOLDER (its stored form,
//                       "D:\mydepot\8006\", mapped through [drives] of config.ini) into the
//                       server's icon folder; with --first (a first download) also marks its
//                       userdisk.ini and notifies the server. Prints what was done: no-icon,
//                       no-server, copied, marked, notified or notify-failed.
//   diskless version    reads the version of the running diskless server ("trovserver64")
//                       as the main window does every 30 s and prints "<stored version>
//                       <true|false>": the version kept (the first one without a server or
//                       a readable version) and whether it is newer than 2025.6.15.23946.
// Exit status: notify: 0 copied (and notified when asked), 1 nothing done or the notification
// failed; version: 0 read from a running server, 1 not (the stored one printed); 2 usage.
#include <cstdio>
#include <string>
#include <vector>

#include "kestrix/catalogue/lifetime/diskless_server_version.h"
#include "kestrix/servers/diskless/trov_diskless_srv.h"
#include "platform/text.h"
#include "tools/cli/cli_args.h"
#include "tools/cli/command_registry.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: kxtool [--datadir DIR] diskless notify GID FOLDER [--first]\n"
               "       kxtool diskless version\n");
  return 2;
}

int runVersion() {
  const bool read = kestrix::CheckServerVersion(false, nullptr);
  const std::string version = kestrix::DisklessServerVersion();
  std::printf("%s %s\n", version.c_str(), kestrix::IsGreaterThan23946() ? "true" : "false");
  return read ? 0 : 1;
}

int runDiskless(cli::Context&, const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "version") return runVersion();
  const bool first = args.size() == 4 && args[3] == "--first";
  if ((args.size() != 3 && !first) || args[0] != "notify") return usage();
  uint32_t gid = 0;
  if (!cli::parseDecimal(args[1], gid)) return usage();
  kestrix::TrovDisklessSrv client;
  using R = kestrix::IconNotifyResult;
  const R r = client.NotifyIconUpdate(gid, platform::utf8ToUtf16(args[2]), first);
  const char* text = r == R::NoIcon     ? "no-icon"
                     : r == R::NoServer ? "no-server"
                     : r == R::Copied   ? "copied"
                     : r == R::Marked   ? "marked"
                     : r == R::Notified ? "notified"
                                        : "notify-failed";
  std::printf("%s\n", text);
  return r == R::Copied || r == R::Marked || r == R::Notified ? 0 : 1;
}

}  // namespace

KX_CLI_COMMAND("diskless", "diskless notify GID FOLDER [--first] | diskless version", runDiskless);
