// kxtool game delete|move|change-disk: see cmd_game_commands.cpp.
#pragma once

#include <string>
#include <vector>

#include "tools/cli/command_registry.h"

// True when args name one of these sub-commands.
bool isGameFolderCommand(const std::vector<std::string>& args);
int runGameFolderCommand(cli::Context& ctx, const std::vector<std::string>& args);
