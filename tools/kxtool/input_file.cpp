#include "tools/kxtool/input_file.h"

#include <cstdint>
#include <cstdio>

#include "platform/whole_file.h"
#include "platform/win_error.h"

namespace {
constexpr uint64_t kMaxInputBytes = 1ull << 30;
}

bool readInputFile(const std::string& path, std::string& out) {
  if (uint32_t err = platform::readWholeFile(path, kMaxInputBytes, out); err != 0) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), platform::winErrorText(err).c_str());
    return false;
  }
  return true;
}
