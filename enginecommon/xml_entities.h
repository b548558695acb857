// The five named entities of the settings XML documents that the service and the client library
// both read and write.
//
// Contract:
//  - decode_xml_entities appends in to out with "&amp;", "&quot;", "&apos;", "&lt;" and "&gt;"
//    turned into their characters; any other ampersand sequence (numeric references included)
//    stays as it is, so the result is never longer than the input.
//  - encode_xml_entities appends in to out with '"', '&', '\'', '<' and '>' written as those
//    five entities.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

void decode_xml_entities(std::string_view in, std::string& out);
void encode_xml_entities(std::string_view in, std::string& out);
