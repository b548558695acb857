/*
 * Translates between five characters and their named entities through one table, in a single pass
 * each way, so output is not translated a second time.
 */
#include "swarmelapi/config/xml_entities.h"

namespace swarmelapi {

namespace {

struct Entity {
  std::string_view text;
  char character;
};

constexpr Entity kEntities[] = {{"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};

}  // namespace

void decode_entities(std::string_view in, std::string& out) {
  out.reserve(out.size() + in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '&') {
      bool matched = false;
      for (const Entity& e : kEntities) {
        // substr stops at the end of in, so a cut "&am" matches nothing and is copied. "&amp;lt;"
        // gives "&lt;", not '<'.
        if (in.substr(i, e.text.size()) == e.text) {
          out += e.character;
          // One less than the entity's length, because the loop adds the last step.
          i += e.text.size() - 1;
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    out += in[i];
  }
}

void encode_entities(std::string_view in, std::string& out) {
  out.reserve(out.size() + in.size());
  for (char c : in) {
    const Entity* hit = nullptr;
    for (const Entity& e : kEntities)
      if (e.character == c) hit = &e;
    if (hit)
      out += hit->text;
    else
      out += c;
  }
}

}  // namespace swarmelapi
