// The writer of the settings XML document.
//
// Contract: write_xml(element, out) appends the element and everything below it: "<" name,
// for each attribute in list order ' ' name '="' value '"', ">", the text, every child in list
// order, then "</" name ">". Values and texts go through encode_xml_entities; names are written as
// they are. No line breaks or blanks are added, so a file is one line after its prolog. The
// end tag carries the whole name (a cut name would leave a file no reader can parse).
//
// Thread-safety: reads the caller's document only.
#pragma once

#include <string>

#include "swarmelapi/config/xml_document.h"

namespace swarmelapi {

void write_xml(const XmlElement& element, std::string& out);

}  // namespace swarmelapi
