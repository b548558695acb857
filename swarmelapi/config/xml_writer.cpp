/*
 * Serialises a tree depth first into one string.
 */
#include "swarmelapi/config/xml_writer.h"

#include "enginecommon/xml_entities.h"

namespace swarmelapi {

void write_xml(const XmlElement& element, std::string& out) {
  out += '<';
  out += element.name;
  for (const XmlAttribute* a = element.attributes; a != nullptr; a = a->next) {
    out += ' ';
    out += a->name;
    out += "=\"";
    // The reader ends a value at the next '"' and a tag at the next '>', so values have to be
    // encoded.
    encode_xml_entities(a->value, out);
    out += '"';
  }
  out += '>';
  encode_xml_entities(element.text, out);
  for (const XmlElement* c = element.children; c != nullptr; c = c->next) write_xml(*c, out);
  out += "</";
  out += element.name;
  out += '>';
}

}  // namespace swarmelapi
