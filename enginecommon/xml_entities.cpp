/*
 * Converts between XML text and plain characters through one small table that both directions
 * search linearly, so a new entry serves decoding and encoding alike.
 */
#include "enginecommon/xml_entities.h"

namespace {

struct Entity {
  std::string_view text;
  char character;
};

constexpr Entity kEntities[] = {{"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};

}  // namespace

void decode_xml_entities(std::string_view in, std::string& out) {
  out.reserve(out.size() + in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '&') {
      const Entity* hit = nullptr;
      for (const Entity& e : kEntities) {
        if (in.substr(i, e.text.size()) == e.text) {
          hit = &e;
          break;
        }
      }
      if (hit) {
        out += hit->character;
        // The loop's ++i adds the last step: for "&amp;lt;" i goes from 0 to 5 and "lt;" is copied
        // as it is, so decoded output is not decoded again.
        i += hit->text.size() - 1;
        continue;
      }
    }
    out += in[i];
  }
}

void encode_xml_entities(std::string_view in, std::string& out) {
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
