// Option reading shared by srvtool's commands: "--name value" pairs and plain arguments.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace srvtool {

struct Options {
  std::map<std::string, std::string> named;  // "--gate" -> value
  std::vector<std::string> plain;
};

// Every "--x" must be one of `known` and have a value; false (with a message) otherwise.
bool parseOptions(const std::vector<std::string>& args, const std::vector<std::string>& known, Options& out);
// The value of option `name` as a number in [min, max], or `def` when it is absent.
bool numberOption(const Options& o, const std::string& name, uint32_t min, uint32_t max, uint32_t def, uint32_t& out);

}  // namespace srvtool
