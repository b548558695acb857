// Whole-file reading for kxtool commands.
// Thread-safety: reentrant.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kxtool {

// Reads the file at path into out; false (with a message on stderr) when it cannot be read or
// is larger than maxBytes.
inline bool readWholeFile(const std::string& path, std::string& out, uint64_t maxBytes = 1ull << 30) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::perror(path.c_str());
    return false;
  }
  out.clear();
  char buf[1 << 16];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    if (out.size() + n > maxBytes) {
      std::fprintf(stderr, "%s: larger than %llu bytes\n", path.c_str(),
                   static_cast<unsigned long long>(maxBytes));
      ok = false;
      break;
    }
    out.append(buf, n);
  }
  if (ok && std::ferror(f)) {
    std::perror(path.c_str());
    ok = false;
  }
  std::fclose(f);
  return ok;
}

}  // namespace kxtool
