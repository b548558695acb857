// kxtool cloud: announce games to a cloud game menu as kestrix's cloud game service does.
//   cloud announce GID --main IP [--broadcast "A;B"] [--dport P] [--bport P]
// The game's row comes from the local game database (--datadir, --key-text); its icon is read
// from the game's folder through the [drives] map of config.ini in the data folder. The
// broadcast list is split at ";" (empty pieces skipped), as [gamedb] broadcastips is. Ports
// default to 11550 (descriptions) and 12000 (icon blocks and refresh). Waits come from the
// [servers] section of the timing file.
// Prints "result=N" (the service's result: 1 announced, negative a failure code).
// Exit status: 0 when announced, 1 on failure, 2 for usage.
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/string_tokenizer.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/servers/cloud/game_service_trovcloud.h"
#include "tools/cli/cli_args.h"
#include "tools/cli/command_registry.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: kxtool [--datadir DIR] [--key-text TEXT] cloud announce GID --main IP [--broadcast \"A;B\"] "
               "[--dport P] [--bport P]\n");
  return 2;
}

bool port(const std::string& text, uint16_t& out) {
  uint32_t v = 0;
  if (!cli::parseU32("kxtool", text, v) || v == 0 || v > 65535) return false;
  out = uint16_t(v);
  return true;
}

int runCloud(cli::Context&, const std::vector<std::string>& args) {
  if (args.size() < 2 || args[0] != "announce") return usage();
  uint32_t gid = 0;
  if (!cli::parseU32("kxtool", args[1], gid)) return usage();
  std::string mainIp, broadcast;
  uint16_t dport = 11550, bport = 12000;
  for (size_t i = 2; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--main" && hasValue) mainIp = args[++i];
    else if (args[i] == "--broadcast" && hasValue) broadcast = args[++i];
    else if (args[i] == "--dport" && hasValue) {
      if (!port(args[++i], dport)) return usage();
    } else if (args[i] == "--bport" && hasValue) {
      if (!port(args[++i], bport)) return usage();
    } else {
      return usage();
    }
  }
  if (mainIp.empty()) return usage();

  std::vector<std::shared_ptr<dbformat>> rows;
  LocalGameDb::Instance().GetGameRecords({gid}, rows);
  if (rows.empty()) {
    std::fprintf(stderr, "game %u not found\n", gid);
    return 1;
  }
  std::vector<std::u16string> pieces;
  for (StringTokenizer t(Utf8ToWide(broadcast), u";"); t.Next();) pieces.push_back(t.Token());
  kestrix::GameService_trovcloud service(Utf8ToWide(mainIp), pieces, dport, bport);
  const int result = service.NotifyInsert(rows[0]);
  std::printf("result=%d\n", result);
  return result > 0 ? 0 : 1;
}

}  // namespace

KX_CLI_COMMAND("cloud", "cloud announce GID --main IP [--broadcast \"A;B\"] [--dport P] [--bport P]", runCloud);
