// The program's command line: the whole-line switch test of the entry point and the module's
// token parsing.
//
// Contract:
//  - joinArguments(args): the arguments after the program name joined with single blanks (the
//    program path, full of '/' here, is never scanned for switches).
//  - isServiceSwitch(line): one leading '-' or '/' skipped, the rest equals "RegServer",
//    "UnRegServer" or "Service" ignoring ASCII case, with nothing after it.
//  - parseModuleSwitch(line): the first token after a '-' or '/' (up to a blank) that is
//    "UnregServer", "RegServer", "UnregServerPerUser" or "RegServerPerUser" (ignoring case); when
//    none is, the first that is "Service"; kNone otherwise ("-Embedding" and anything else).
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace swarmelsrv {

enum class ModuleSwitch { kNone, kUnregServer, kRegServer, kUnregServerPerUser, kRegServerPerUser, kService };

std::string joinArguments(const std::vector<std::string>& args);
bool isServiceSwitch(std::string_view line);
ModuleSwitch parseModuleSwitch(std::string_view line);

}  // namespace swarmelsrv
