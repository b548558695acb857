// The reader of the settings XML document: a small, strict subset of XML, enough for the
// settings files the service and the library write.
//
// Contract of parse_xml(text, doc) (0, or XmlDocument::kNotWellFormed with doc left to the
// caller to free):
//  - The text ends at its first NUL byte, if any.
//  - Document: the first '<'; when it starts "<?xml", the declaration runs to the next '>',
//    which must follow a '?', and is skipped unread. The root element starts at the next '<'.
//    Whatever follows the root element is not looked at.
//  - "<!...>" is a comment (its '>' must follow "--") and "<?...>" a processing instruction
//    (its '>' must follow '?'); either becomes an element with an empty name. A document type
//    declaration therefore fails.
//  - A start tag runs to the next '>'. The name ends at the first byte below '!' or at the end
//    of the tag (without a final '/'). Attributes: blanks skipped, the name up to '=', the
//    value between the next pair of double quotes, entity-decoded; until no '=' is left.
//    Single-quoted values give no attribute. A tag ending "/>" closes its element.
//  - Otherwise the text up to the next '<' is entity-decoded, trimmed of bytes below '!' and
//    kept as the element's text when not empty. Then, at each '<': the element's own end tag
//    ("</" name ">", byte for byte) ends it; "<![CDATA[" is skipped to the next "]]>"; anything
//    else is a child. Text after a child is dropped. Running out of text fails.
//  - Mends: elements nested deeper than kMaxDepth fail (rather than exhausting the stack); a
//    text longer than XmlDocument::kMaxTextBytes fails. The reader never reads outside text.
//
// Thread-safety: works on the caller's document only.
#pragma once

#include <string_view>

#include "swarmelapi/config/xml_document.h"

namespace swarmelapi {

inline constexpr int kMaxXmlDepth = 256;

int parse_xml(std::string_view text, XmlDocument& doc);

}  // namespace swarmelapi
