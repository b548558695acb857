/*
 * Splits command arguments into named options and plain ones, then reads named values as
 * range-checked numbers.
 */
#include "tools/srvtool/options.h"

#include <algorithm>
#include <cstdio>

#include "tools/cli/cli_args.h"

namespace srvtool {

bool parseOptions(const std::vector<std::string>& args, const std::vector<std::string>& known, Options& out) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A bare "--" has size 2 and so counts as plain, as does "-x".
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      if (std::find(known.begin(), known.end(), a) == known.end()) {
        std::fprintf(stderr, "srvtool: unknown option %s\n", a.c_str());
        return false;
      }
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "srvtool: %s needs a value\n", a.c_str());
        return false;
      }
      // The next argument is taken as the value even if it starts with "--", and a repeated option
      // keeps its last value.
      out.named[a] = args[++i];
    } else {
      out.plain.push_back(a);
    }
  }
  return true;
}

bool numberOption(const Options& o, const std::string& name, uint32_t min, uint32_t max, uint32_t def, uint32_t& out) {
  auto it = o.named.find(name);
  if (it == o.named.end()) {
    out = def;
    return true;
  }
  // Parsing into a local leaves the caller's number unchanged on failure.
  uint32_t n = 0;
  if (!cli::parseU32("srvtool", it->second, n)) return false;
  if (n < min || n > max) {
    std::fprintf(stderr, "srvtool: %s must be a number from %u to %u\n", name.c_str(), min, max);
    return false;
  }
  out = n;
  return true;
}

}  // namespace srvtool
