// kxtool engine folder: the engine-folder helpers of the download tasks (cmd_engine_folder.cpp).
#pragma once

#include <string>
#include <vector>

// args: "folder" stop|restart|delete|import GID [DIR]; the engine is bound already.
int runEngineFolder(const std::vector<std::string>& args);
