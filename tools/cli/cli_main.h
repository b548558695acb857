// Shared main() of the development CLIs: parses the global options, then runs the command
// named by the first remaining argument with the rest of the arguments.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/cli/command_registry.h"

namespace cli {

// Runs the program. Global options may come before the command name:
//   --datadir DIR, --key-text TEXT, --root DIR (alias --store DIR), --lib FILE.
// Exit status: the command's own; 2 for a usage error.
inline int runMain(const char* program, int argc, char** argv,
                   void (*applyContext)(const Context&) = nullptr) {
  Context ctx;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto takeValue = [&](std::string& out) -> bool {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (rest.empty() && a == "--datadir") {
      if (!takeValue(ctx.dataDir)) goto usage;
    } else if (rest.empty() && a == "--key-text") {
      if (!takeValue(ctx.keyText)) goto usage;
    } else if (rest.empty() && (a == "--root" || a == "--store")) {
      if (!takeValue(ctx.storeDir)) goto usage;
    } else if (rest.empty() && a == "--lib") {
      if (!takeValue(ctx.libPath)) goto usage;
    } else {
      rest.push_back(a);
    }
  }
  if (rest.empty() || rest[0] == "--help" || rest[0] == "help") goto usage;
  {
    auto it = commands().find(rest[0]);
    if (it == commands().end()) {
      std::fprintf(stderr, "%s: unknown command '%s'\n", program, rest[0].c_str());
      goto usage;
    }
    if (applyContext) applyContext(ctx);
    std::vector<std::string> args(rest.begin() + 1, rest.end());
    return it->second.run(ctx, args);
  }
usage:
  std::fprintf(stderr, "usage: %s [--datadir DIR] [--key-text TEXT] [--root DIR] [--lib FILE] COMMAND ARGS...\n", program);
  for (auto& [name, cmd] : commands()) std::fprintf(stderr, "  %s\n", cmd.usage);
  return 2;
}

}  // namespace cli
