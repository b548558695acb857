/*
 * Converts between five characters and their XML entities, each way in a single pass from left to
 * right. Decoded output is not scanned again, so "&amp;lt;" gives "&lt;" and not '<'.
 */
#include "swarmelsrv/settings/xml_entities.h"

namespace swarmelsrv {

namespace {

struct Entity {
  std::string_view name;  // between '&' and ';'
  char value;
};

constexpr Entity kEntities[] = {{"amp", '&'}, {"quot", '"'}, {"apos", '\''}, {"lt", '<'}, {"gt", '>'}};

}  // namespace

std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      const std::string_view rest = text.substr(i + 1);
      const Entity* hit = nullptr;
      for (const Entity& e : kEntities) {
        // The strict size test leaves room for the ';' read last, so a text ending in "&amp" is
        // copied unchanged.
        if (rest.size() > e.name.size() && rest.substr(0, e.name.size()) == e.name && rest[e.name.size()] == ';') {
          hit = &e;
          break;
        }
      }
      if (hit) {
        out.push_back(hit->value);
        // Moves to the ';' and the loop steps past it: "&lt;" at 0 sets i to 3, then 4.
        i += hit->name.size() + 1;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

void encode_entities(std::string_view text, std::string& out) {
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
}

}  // namespace swarmelsrv
