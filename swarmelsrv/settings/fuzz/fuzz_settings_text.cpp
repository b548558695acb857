// libFuzzer target: any bytes as a node-local settings file: decoding, the INI reader and the
// address reader over every value, then the UTF-16 encoder over the same bytes as code units.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "swarmelsrv/settings/peers_ini.h"
#include "swarmelsrv/settings/settings_text.h"
#include "swarmelsrv/settings/settings_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string text = swarmelsrv::decode_settings_text(raw);
  swarmelsrv::PeersIni ini;
  ini.parse(text);
  for (const auto& [section, keys] : ini.sections()) {
    for (const auto& [key, value] : keys) {
      sockaddr_in sa{};
      swarmelsrv::parse_ipv4(value, &sa);
      swarmelsrv::parse_number(key);
      if (ini.value(section, key) != std::string_view(value)) __builtin_trap();
    }
  }
  std::vector<char16_t> units(size / 2 + 1, 0);
  for (size_t i = 0; i + 1 < size; i += 2) units[i / 2] = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  std::vector<char> out(size + 8);
  swarmelsrv::utf16_to_utf8(units.data(), swarmelsrv::kUntilTerminator, out.data(), out.size());
  swarmelsrv::utf16_to_utf8(units.data(), static_cast<uint32_t>(units.size()), out.data(), out.size());
  return 0;
}
