// Where kestrix finds the engine: its install tree is the data folder beside the program
// (platform::dataDir(): $KX_DATA_DIR or the program's folder), with the service program and the
// two engine libraries in its "tarnelservice" folder.
//
// Contract:
//  - EngineHomeFolder(): that folder, made absolute and free of links where it exists (so it
//    matches the path a program started from it reads from /proc/self/exe), with a trailing '/'.
//  - ExpectedProgramPath(relative): the quoted full path of a program below it,
//    "\"<home>/<relative>\"", the form a service record carries.
// Program paths of service records compare with A-Z folded (platform::equalFoldedAZ).
//
// Thread-safety: safe from any thread (reads the environment; see platform/paths.h).
#pragma once

#include <string>
#include <string_view>

namespace kcore {

inline constexpr const char* kEngineFolder = "tarnelservice";

std::string EngineHomeFolder();
std::string ExpectedProgramPath(std::string_view relative);

}  // namespace kcore
