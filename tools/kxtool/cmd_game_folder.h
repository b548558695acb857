// kxtool game folder: see cmd_game_folder.cpp.
#pragma once

#include <string>
#include <vector>

#include "tools/cli/command_registry.h"

// args: "folder" GID.
int runGameFolder(cli::Context& ctx, const std::vector<std::string>& args);
