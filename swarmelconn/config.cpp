/*
 * Reads the [NET] keys of the INI file into a Config that starts from its defaults. An empty or
 * absent key is skipped, and a bad one is logged, leaves its default in place and turns the result
 * into an error without stopping the rest.
 */
#include "swarmelconn/config.h"

#include <arpa/inet.h>

#include "enginecommon/log_writer.h"
#include "platform/ini.h"
#include "platform/win_error.h"

namespace swarmelconn {
namespace {

constexpr char kSection[] = "NET";

bool parseAddress(const std::string& text, uint32_t& out) {
  in_addr a{};
  // out is written after a successful parse, so a rejected address keeps the default.
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  out = a.s_addr;
  return true;
}

}  // namespace

uint32_t loadConfig(const std::string& iniPath, Config& out) {
  out = Config{};
  uint32_t rc = 0;
  auto bad = [&](const char* key, const std::string& value) {
    log_printf(0, "err(87): swarmelconn: [NET] %s=%s in %s is invalid.\r\n", key, value.c_str(), iniPath.c_str());
    rc = platform::kErrorInvalidParameter;
  };
  auto text = [&](const char* key) { return platform::getProfileString(kSection, key, "", iniPath); };

  if (std::string v = text("LOCAL_PORT"); !v.empty()) {
    uint32_t port = platform::parseProfileInt(v);
    if (port >= 1 && port <= 65535) out.localPort = static_cast<uint16_t>(port);
    else bad("LOCAL_PORT", v);
  }
  if (std::string v = text("BIND_ADDR"); !v.empty() && !parseAddress(v, out.bindAddress)) bad("BIND_ADDR", v);
  if (std::string v = text("ADVERTISE_ADDR"); !v.empty() && !parseAddress(v, out.advertiseAddress))
    bad("ADVERTISE_ADDR", v);
  if (std::string v = text("CONNECT_TIMEOUT_MS"); !v.empty()) {
    uint32_t ms = platform::parseProfileInt(v);
    if (ms != 0 && ms <= 3600000) out.connectTimeoutMs = ms;
    else bad("CONNECT_TIMEOUT_MS", v);
  }
  if (std::string v = text("FORCE_KIND"); !v.empty()) {
    uint32_t kind = platform::parseProfileInt(v);
    // Kind 1 is stored as 0 because connectPeer takes 0 as no override and then reports the direct
    // kind; 3 stays 3 and 6 is refused.
    if (kind <= 5) out.forceKind = kind == 1 ? 0 : kind;
    else bad("FORCE_KIND", v);
  }
  return rc;
}

}  // namespace swarmelconn
