// The settings file at start-up: "config.ini" beside the program.
//
// Contract of PrepareConfigFile(path): a directory of that name is removed when it is empty
// (never one with anything in it: the administrator's files are not ours to delete). Then
// Missing when no file of that name exists (the first run: the settings dialog comes before
// the main window), else Present. A directory that stayed counts as Present, as a name that
// exists but cannot be read does: the first-run dialog could not write over it anyway.
// LogDebugWanted(path): [config] LogDebug read as an integer (default 0) equals 1.
//
// Thread-safety: safe from any thread.
#pragma once

#include <string>

enum class ConfigFileState { Present, Missing };

ConfigFileState PrepareConfigFile(const std::string& path);
bool LogDebugWanted(const std::string& path);
