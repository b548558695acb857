/*
 * Prints a failed call's subject, code and text to stderr and returns exit status 1.
 */
#include "tools/fstool/fail.h"

#include <cstdio>

#include "platform/win_error.h"

namespace fstool {

int fail(const std::string& subject, uint32_t rc) {
  std::fprintf(stderr, "fstool: %s: error %u: %s\n", subject.c_str(), rc, platform::winErrorText(rc).c_str());
  return 1;
}

}  // namespace fstool
