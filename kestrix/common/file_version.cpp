#include "kestrix/common/file_version.h"

#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "platform/paths.h"
#include "platform/whole_file.h"

namespace {

constexpr uint64_t kMaxVersionFileBytes = 256;

std::string programFilePath(const std::string& path) {
  if (path.empty()) return platform::programPath();
  std::filesystem::path p(path);
  if (p.is_relative()) p = std::filesystem::path(platform::programDir()) / p;
  return p.lexically_normal().string();
}

}  // namespace

std::string GetFileVersionText(const std::string& path) {
  const std::string program = programFilePath(path);
  if (program.empty()) return "";
  std::string text;
  if (platform::readWholeFile(program + ".version", kMaxVersionFileBytes, text) != 0) return "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  unsigned parts[4] = {};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      // "1.2.3" ends here, at i = 3 with p == end.
      if (p == end || *p != '.') return "";
      ++p;
    }
    auto [next, ec] = std::from_chars(p, end, parts[i]);
    // from_chars accepts no leading blank or sign for an unsigned; 65536 parses but fails the
    // range test.
    if (ec != std::errc() || next == p || parts[i] > 0xFFFF) return "";
    p = next;
  }
  // Anything left after the fourth number refuses the whole text, as in "1.2.3.4.5".
  if (p != end) return "";
  return fmt::format("{}.{}.{}.{}", parts[0], parts[1], parts[2], parts[3]);
}
