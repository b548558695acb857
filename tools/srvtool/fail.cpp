/*
 * Turns an error code into one stderr line and the failing exit status.
 */
#include "tools/srvtool/fail.h"

#include <cstdio>

#include "platform/win_error.h"

namespace srvtool {

int fail(const std::string& subject, uint32_t rc) {
  // Trailing line ends are stripped so the message stays on one line.
  std::string text = platform::winErrorText(rc);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::fprintf(stderr, "srvtool: %s: error %u: %s\n", subject.c_str(), rc, text.c_str());
  return 1;
}

}  // namespace srvtool
