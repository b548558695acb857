// PeersIni: the node-local settings file, read once when the engine starts.
//
// Contract:
//  - load(path): a missing or unreadable file, an empty one or one larger than kMaxFileBytes
//    gives no sections (every value then takes its caller's default). The bytes are decoded as
//    settings_text.h decode_settings_text says. Returns 0 or the Win32 code of the read (223 for
//    a file too large, 4306 for an empty one); the document is usable either way.
//  - parse(text) reads UTF-8 text line by line. A line ends at CR or LF; bytes below 0x21 around
//    it are ignored. '#' or ';' first: a comment. '[': a section named by the text up to ']' or
//    the line end, trimmed; an empty name is ignored; a repeated section continues the earlier
//    one. Other lines inside a section: key '=' value, the key trimmed (a line without '=' is
//    ignored), the value up to the first '#' or ';', trimmed, possibly empty. Lines before the
//    first section are ignored. A repeated key keeps its last value.
//  - Sections and keys are kept in maps ordered by swarmelsrv::compare_names, so names compare
//    ignoring ASCII case ("Peers" finds [peers]); a repeated key keeps the first spelling.
//  - number(): the value read by parse_number (leading blanks, sign, digits; no digits give 0);
//    the default when the section or key is missing.
//
// Thread-safety: not thread-safe; loaded and read by one thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "swarmelsrv/settings/settings_values.h"

namespace swarmelsrv {

class PeersIni {
 public:
  static constexpr uint64_t kMaxFileBytes = 16u << 20;

  struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return compare_names(a, b) < 0; }
  };
  using Keys = std::map<std::string, std::string, NameLess>;
  using Sections = std::map<std::string, Keys, NameLess>;

  uint32_t load(const std::string& path);
  void parse(std::string_view text);
  void clear() { sections_.clear(); }

  const Sections& sections() const { return sections_; }
  const Keys* section(std::string_view name) const;
  std::optional<std::string_view> value(std::string_view section, std::string_view key) const;
  int64_t number(std::string_view section, std::string_view key, int64_t def) const;

 private:
  Sections sections_;
};

}  // namespace swarmelsrv
