#include "swarmelsrv/settings/peers_ini.h"

#include "platform/whole_file.h"
#include "platform/win_error.h"
#include "swarmelsrv/settings/settings_text.h"

namespace swarmelsrv {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && static_cast<uint8_t>(s.front()) < 0x21) s.remove_prefix(1);
  while (!s.empty() && static_cast<uint8_t>(s.back()) < 0x21) s.remove_suffix(1);
  return s;
}

}  // namespace

uint32_t PeersIni::load(const std::string& path) {
  clear();
  std::string raw;
  const uint32_t rc = platform::readWholeFile(path, kMaxFileBytes, raw);
  if (rc != 0) return rc;
  if (raw.empty()) return platform::kErrorEmpty;
  parse(decode_settings_text(raw));
  return 0;
}

void PeersIni::parse(std::string_view text) {
  Keys* current = nullptr;  // map nodes never move
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const std::string_view name = trim(line.substr(1, line.find(']') - 1));
      if (!name.empty()) current = &sections_.try_emplace(std::string(name)).first->second;
      continue;
    }
    if (!current) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    std::string_view value = line.substr(eq + 1);
    value = trim(value.substr(0, value.find_first_of("#;")));
    (*current)[std::string(key)] = std::string(value);
  }
}

const PeersIni::Keys* PeersIni::section(std::string_view name) const {
  auto it = sections_.find(name);
  return it == sections_.end() ? nullptr : &it->second;
}

std::optional<std::string_view> PeersIni::value(std::string_view section_name, std::string_view key) const {
  const Keys* s = section(section_name);
  if (!s) return std::nullopt;
  auto it = s->find(key);
  if (it == s->end()) return std::nullopt;
  return std::string_view(it->second);
}

int64_t PeersIni::number(std::string_view section_name, std::string_view key, int64_t def) const {
  const auto v = value(section_name, key);
  return v ? parse_number(*v) : def;
}

}  // namespace swarmelsrv
