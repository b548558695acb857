// Test helper: runs build/bin/fstool with arguments and collects its exit code and output
// (stdout and stderr together, through a file in `scratch`).
#pragma once

#include <string>
#include <vector>

namespace testimg {

struct ToolRun {
  int code = -1;  // -1 when it could not run, was killed or ran past 60 s
  std::string out;
};

ToolRun run_fstool(const std::vector<std::string>& args, const std::string& scratch);

// The text after the first "key " (else "key=") up to the line end, "" when there is none.
std::string value_of(const std::string& out, const std::string& key);

}  // namespace testimg
