// kxtool task run: one download task of a game, without the download manager.
#pragma once

#include <string>
#include <vector>

#include "tools/cli/command_registry.h"

namespace kxtool {

// args: "run", GID, optionally "--minute-s", S.
int RunOneTask(cli::Context& ctx, const std::vector<std::string>& args);

}  // namespace kxtool
