// Sub-command registry of the development CLIs (kxtool, fstool).
//
// Each command group lives in its own cmd_<group>.cpp and registers itself with
// KX_CLI_COMMAND; main() only parses the global options and dispatches.
// Registration happens during static initialisation of the program's own objects, so
// command files must be linked into the executable directly (not through a static library).
// Thread-safety: register at static-init time only; lookups after main() starts.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace cli {

// Global options shared by every command of one program. Unknown to a program = left empty.
struct Context {
  std::string dataDir;   // --datadir: folder that stands in for "beside the program"
  std::string keyText;   // --key-text: database key text (kxtool)
  std::string storeDir;  // --root / --store: service-manager store folder
  std::string libPath;   // --lib: the shared library a tool loads as a host would (apitool)
};

using Handler = int (*)(Context& ctx, const std::vector<std::string>& args);

struct Command {
  const char* usage;  // one line: "db query SQL"
  Handler run;
};

inline std::map<std::string, Command>& commands() {
  static std::map<std::string, Command> table;
  return table;
}

inline bool registerCommand(const char* name, const char* usage, Handler run) {
  commands()[name] = Command{usage, run};
  return true;
}

}  // namespace cli

#define KX_CLI_CONCAT2(a, b) a##b
#define KX_CLI_CONCAT(a, b) KX_CLI_CONCAT2(a, b)
#define KX_CLI_COMMAND(name, usage, fn) \
  static const bool KX_CLI_CONCAT(kx_cli_reg_, __LINE__) = ::cli::registerCommand(name, usage, fn)
