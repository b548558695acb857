/*
 * Fills a timing record from an INI section and prints a record back in the same key=value form.
 * One table of names and member pointers drives both directions for the 32-bit fields, while the
 * live-log port, address and gate have their own branches and checks. Loading works on a copy and
 * assigns it to the caller's record only after the last entry has passed, so an entry refused
 * halfway undoes the ones before it.
 */
#include "swarmelsrv/base/srv_timing.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

#include "platform/ini.h"
#include "platform/win_error.h"

namespace swarmelsrv {

namespace {

// Ties a key to the member it sets; the member pointer is applied to whichever record is being
// loaded or printed.
struct TimeField {
  const char* name;
  uint32_t SrvTiming::*field;
};

// The key is the field's own spelling, taken by the # operator, so renaming a field also renames
// its key in timing files.
#define KX_TIME_FIELD(f) {#f, &SrvTiming::f}
// A uint32_t field added to SrvTiming needs an entry here, or its key is refused as unknown and
// the description leaves it out. connectionsPerAddress is a count but is parsed just like a time.
constexpr TimeField kTimeFields[] = {
    KX_TIME_FIELD(shutdownTimeoutMs),   KX_TIME_FIELD(shutdownPauseMs),
    KX_TIME_FIELD(instanceWaitMs),
    KX_TIME_FIELD(linkStatePollMs),     KX_TIME_FIELD(downloadWaitMs),
    KX_TIME_FIELD(portProbeWaitMs),     KX_TIME_FIELD(portDrainWaitMs),
    KX_TIME_FIELD(passIntervalMs),      KX_TIME_FIELD(rateSampleMs),
    KX_TIME_FIELD(rateStaleMs),         KX_TIME_FIELD(progressStaleMs),
    KX_TIME_FIELD(connectingUnitMs),    KX_TIME_FIELD(operationActiveMs),
    KX_TIME_FIELD(retryStepMs),         KX_TIME_FIELD(relayedRetryMs),
    KX_TIME_FIELD(slowPeerAgeMs),       KX_TIME_FIELD(serverWaitMs),
    KX_TIME_FIELD(clientIdleMs),        KX_TIME_FIELD(slowClientAgeMs),
    KX_TIME_FIELD(folderCacheIdleMs),   KX_TIME_FIELD(targetAdjustMs),
    KX_TIME_FIELD(admitFastAgeMs),      KX_TIME_FIELD(admitSlowAgeMs),
    KX_TIME_FIELD(firstRequestMs),      KX_TIME_FIELD(connectionsPerAddress),
    KX_TIME_FIELD(rpcStallMs),
    KX_TIME_FIELD(trackerWakeMs),       KX_TIME_FIELD(forcedPassMs),
    KX_TIME_FIELD(goodbyeWaitMs),       KX_TIME_FIELD(trackerReceiveWaitMs),
    KX_TIME_FIELD(registrationRetryMs), KX_TIME_FIELD(statisticsDelayMs),
    KX_TIME_FIELD(statisticsJitterStepMs), KX_TIME_FIELD(peakWindowMs),
    KX_TIME_FIELD(announceIntervalUnitMs), KX_TIME_FIELD(clientQueryWaitMs),
};
#undef KX_TIME_FIELD

constexpr std::size_t kMaxGateBytes = 200;

// Folds only A to Z, so the result does not depend on the locale; other bytes must match exactly.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool parseDecimal(std::string_view text, uint64_t max, uint64_t& out) {
  // Ten digits keep v at or below 9,999,999,999, so the 64-bit sum cannot overflow before it is
  // compared with max. Leading zeros count towards the ten.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max) return false;
  out = v;
  return true;
}

}  // namespace

uint32_t loadSrvTiming(const std::string& file, SrvTiming& t, std::string& error) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "timing file " + file + " not found";
    return platform::kErrorFileNotFound;
  }
  SrvTiming next = t;
  for (const auto& entry : platform::getProfileSection("swarmelsrv", file)) {
    // Named references, not a structured binding: the lambda below captures them, which clang
    // before 16 refuses for bindings (and the fuzz builds use clang).
    const std::string& key = entry.first;
    const std::string& value = entry.second;
    // Builds the message from the current entry and hands the code back, so a failing check can
    // leave in one return statement.
    auto bad = [&](uint32_t code, const char* why) {
      error = "timing file " + file + ": " + why + " " + key + "=" + value;
      return code;
    };
    uint64_t number = 0;
    if (sameName(key, "liveLogPort")) {
      // parseDecimal has only an upper bound, so 0 is refused separately; the bound of 65535 makes
      // the cast below lossless.
      if (!parseDecimal(value, 65535, number) || number == 0) return bad(platform::kErrorInvalidData, "bad port");
      next.liveLogPort = static_cast<uint16_t>(number);
    } else if (sameName(key, "liveLogAddress")) {
      in_addr a{};
      if (::inet_pton(AF_INET, value.c_str(), &a) != 1) return bad(platform::kErrorInvalidData, "bad IPv4 address");
      next.liveLogAddress = ntohl(a.s_addr);
    } else if (sameName(key, "liveLogGate")) {
      if (value.empty() || value.size() > kMaxGateBytes) return bad(platform::kErrorInvalidData, "bad gate name");
      next.liveLogGate = value;
    } else {
      const TimeField* field = nullptr;
      for (const auto& f : kTimeFields)
        if (sameName(key, f.name)) field = &f;
      if (!field) return bad(platform::kErrorInvalidParameter, "unknown key");
      if (!parseDecimal(value, UINT32_MAX, number)) return bad(platform::kErrorInvalidData, "bad milliseconds");
      // A key that comes up twice in the section is simply written twice, so the later entry wins.
      next.*(field->field) = static_cast<uint32_t>(number);
    }
  }
  t = std::move(next);
  return platform::kErrorSuccess;
}

std::string describeSrvTiming(const SrvTiming& t) {
  std::string out;
  for (const auto& f : kTimeFields) out += std::string(f.name) + "=" + std::to_string(t.*(f.field)) + "\n";
  in_addr a{};
  // Reverses the loader's ntohl, so the printed address can be loaded again.
  a.s_addr = htonl(t.liveLogAddress);
  char dotted[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, dotted, sizeof dotted);
  out += std::string("liveLogAddress=") + dotted + "\n";
  out += "liveLogPort=" + std::to_string(t.liveLogPort) + "\n";
  out += "liveLogGate=" + t.liveLogGate + "\n";
  return out;
}

uint32_t srvTimingFromEnvironment(SrvTiming& t, std::string& error) {
  const char* file = std::getenv("KX_TIMING_FILE");
  if (!file || !*file) return platform::kErrorSuccess;
  return loadSrvTiming(file, t, error);
}

}  // namespace swarmelsrv
