// kxtool dbkey: the 32 key bytes of the local game database, as 64 hex digits.
#include <cstdio>
#include <string>
#include <vector>

#include "kestrix/catalogue/db/db_key.h"
#include "tools/cli/command_registry.h"
#include "tools/kxtool/hex_text.h"

namespace {

int runDbKey(cli::Context& ctx, const std::vector<std::string>& args) {
  std::string text = ctx.keyText.empty() ? std::string(DefaultDbKeyText()) : ctx.keyText;
  if (args.size() == 2 && args[0] == "--text") {
    text = args[1];
  } else if (!args.empty()) {
    std::fprintf(stderr, "usage: kxtool dbkey [--text TEXT]\n");
    return 2;
  }
  std::printf("%s\n", hexText(DeriveDbKey(text)).c_str());
  return 0;
}

}  // namespace

KX_CLI_COMMAND("dbkey", "dbkey [--text TEXT]", runDbKey);
