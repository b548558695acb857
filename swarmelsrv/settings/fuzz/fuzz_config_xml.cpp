// libFuzzer target: any bytes as the XML settings document. What the document writes must read
// back to the same tree: after one round trip the written bytes are stable. Names are written as
// they were read, so two known exceptions are left out: a name ending in '/' (from "<x//>") is
// written as "<x/>", which reads as a complete element "x"; a name starting with '/' (a stray
// end tag "</x>" read as a child) may be written as its parent's end tag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "swarmelsrv/settings/config_xml.h"

namespace {

bool has_slash_name(const swarmelsrv::XmlElement* e) {
  if (!e->name.empty() && (e->name.back() == '/' || e->name.front() == '/')) return true;
  for (const swarmelsrv::XmlElement* c = e->first_child; c; c = c->next_sibling) {
    if (has_slash_name(c)) return true;
  }
  return false;
}

// Parses bytes and writes the root back; false when the parse failed or the tree holds a name
// whose written form reads differently.
bool round(std::string_view bytes, std::string& out) {
  swarmelsrv::ConfigXml doc;
  const int32_t rc = doc.parse(bytes);
  out.clear();
  if (doc.root()) swarmelsrv::ConfigXml::write(doc.root(), out);
  if (doc.root()) {
    // Lookups walk the lists the parse built, including those of a failed parse.
    swarmelsrv::ConfigXml::find_child(doc.root(), "download");
    swarmelsrv::ConfigXml::get_number(doc.root(), "pid", 0);
  }
  return rc == 0 && !has_slash_name(doc.root());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string w1, w2, w3;
  if (!round(input, w1)) return 0;
  // A written token may outgrow the reader's bound through entity encoding; only then may the
  // re-read fail.
  if (!round(w1, w2)) {
    if (w1.size() <= swarmelsrv::ConfigXml::kMaxTokenBytes) std::abort();
    return 0;
  }
  if (!round(w2, w3) || w3 != w1) std::abort();
  return 0;
}
