// libFuzzer target: bytes as a settings XML document. Whatever parses is looked up the way the
// library reads p2pconfig.xml (including the tmpdir decoding), edited, written and read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "swarmelapi/config/p2p_config.h"
#include "swarmelapi/config/tmpdir_text.h"
#include "swarmelapi/config/xml_document.h"
#include "swarmelapi/config/xml_writer.h"

using namespace swarmelapi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XmlDocument doc;
  if (doc.parse(std::string_view(reinterpret_cast<const char*>(data), size)) != 0) return 0;
  XmlElement* root = doc.root();
  for (XmlElement* c = root->children; c != nullptr; c = c->next) {
    for (const XmlAttribute* a = c->attributes; a != nullptr; a = a->next) {
      if (tmpdir_accepted(a->value)) decode_tmpdir(a->value);
      parse_decimal(a->value);
    }
  }
  if (XmlElement* options = XmlDocument::first_child(root, "options")) {
    XmlDocument::remove_attribute(options, "tmpdir");
    doc.set_attribute(options, "tmpdir", std::string_view("/srv/temp"));
  }
  std::string written;
  write_xml(*root, written);
  XmlDocument again;
  again.parse(written);
  return 0;
}
