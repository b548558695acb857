/*
 * Runs the fstool binary once per call and reads its report back: the process writes to a file,
 * which is loaded after it ends, and single values are then picked from that text by key.
 */
#include "testing/filestore/fstool_run.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process.h"

namespace testimg {

ToolRun run_fstool(const std::vector<std::string>& args, const std::string& scratch) {
  std::vector<std::string> argv{std::string(KX_BIN_DIR) + "/fstool"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::SpawnOptions options;
  options.outputFile = scratch + "/fstool.out";
  // A leftover file from an earlier run must not pass for this run's output.
  std::filesystem::remove(options.outputFile);
  pid_t pid = 0;
  ToolRun run;
  if (platform::spawnProcess(argv, options, pid) != 0) return run;
  platform::ProcessExit exit;
  if (platform::waitProcess(pid, 60000, exit) != 0) return run;
  run.code = exit.signalled ? -1 : exit.code;
  std::ifstream in(options.outputFile);
  std::stringstream ss;
  ss << in.rdbuf();
  run.out = ss.str();
  return run;
}

std::string value_of(const std::string& out, const std::string& key) {
  // The space form is searched through the whole text first, so "size=3\nsize 5" gives "5".
  for (const char sep : {' ', '='}) {
    auto at = out.find(key + sep);
    if (at == std::string::npos) continue;
    at = out.find_first_not_of(' ', at + key.size() + 1);
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
  }
  return {};
}

}  // namespace testimg
