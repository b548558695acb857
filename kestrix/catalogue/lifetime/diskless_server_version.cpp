/*
 * Keeps one version text for the process behind a lock, replaces it with the file version of the
 * running server program, and compares it with the base version. CheckServerVersion finds the
 * process and its program path, and CheckServerVersionOf reads the version and stores it through
 * SetDisklessServerVersion. When reading fails the stored text stays, so readers keep the last
 * version read, or the base one.
 */
#include "kestrix/catalogue/lifetime/diskless_server_version.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "kestrix/common/file_version.h"
#include "kestrix/common/log.h"
#include "platform/process.h"

namespace kestrix {

namespace {

struct VersionState {
  std::mutex lock;
  std::string text{kBaseDisklessServerVersion};
};

// Never destroyed: the game services may read it from threads that outlive main().
VersionState& state() {
  static VersionState* s = new VersionState;
  return *s;
}

// Always gives at least one component: an empty text gives 0, and "2025.6b.x" gives 2025, 6, 0.
std::vector<unsigned long long> components(std::string_view text) {
  std::vector<unsigned long long> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    unsigned long long value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') break;
      // Digits after the value reaches 10^12 are ignored, so a long run of digits cannot overflow;
      // two such huge components may compare as equal.
      value = value >= 1'000'000'000'000ULL ? value : value * 10 + unsigned(c - '0');
    }
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

int CompareVersionText(std::string_view a, std::string_view b) {
  const auto x = components(a);
  const auto y = components(b);
  for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    const unsigned long long p = i < x.size() ? x[i] : 0;
    const unsigned long long q = i < y.size() ? y[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

std::string DisklessServerVersion() {
  std::lock_guard lock(state().lock);
  return state().text;
}

bool SetDisklessServerVersion(const std::string& version) {
  // Comparing and replacing under one lock lets only one of two threads that set the same new text
  // return true.
  std::lock_guard lock(state().lock);
  if (state().text == version) return false;
  kxlog()->info("Set new version, old version: {}, new version: {}", state().text, version);
  state().text = version;
  return true;
}

bool CheckServerVersionOf(const std::string& programPath) {
  // "0.0.0.0" is what a program without a real version carries: no better than none.
  const std::string version = programPath.empty() ? std::string() : GetFileVersionText(programPath);
  if (version.empty() || version == "0.0.0.0") {
    kxlog()->error("Get version failed");
    return false;
  }
  // The result is ignored: true means that a version was read, not that it changed.
  SetDisklessServerVersion(version);
  return true;
}

bool CheckServerVersion(bool first, const std::function<void()>& armTimer, const ServerVersionSeams& seams) {
  const std::vector<pid_t> servers =
      seams.find ? seams.find(kDisklessServerProcessName) : platform::findProcessesByName(kDisklessServerProcessName);
  // Stays empty when no server runs, which CheckServerVersionOf reports as a failure.
  std::string program;
  if (!servers.empty()) {
    if (const uint32_t rc = platform::processImagePath(servers.front(), program))
      kxlog()->error("program path of process {} not read, error {}", servers.front(), rc);
  }
  const bool found = CheckServerVersionOf(program);
  // Done even when no server was found, so that a later check can still find one.
  if (first) {
    if (armTimer) armTimer();
    kxlog()->info("The version is: {}", DisklessServerVersion());
  }
  return found;
}

bool IsGreaterThan23946() {
  bool greater;
  {
    // Reads the text directly, since DisklessServerVersion() would lock the same mutex again. The
    // block ends the lock before logging.
    std::lock_guard lock(state().lock);
    greater = CompareVersionText(state().text, kBaseDisklessServerVersion) > 0;
  }
  kxlog()->info("IsGreaterThan23946 {}", greater);
  return greater;
}

}  // namespace kestrix
