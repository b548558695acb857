// The five named entities of the settings XML document.
//
// Contract:
//  - decode_entities appends in to out with "&amp;", "&quot;", "&apos;", "&lt;" and "&gt;"
//    turned into their characters; any other ampersand sequence (numeric references included)
//    stays as it is.
//  - encode_entities appends in to out with '"', '&', '\'', '<' and '>' written as those five
//    entities.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace swarmelapi {

void decode_entities(std::string_view in, std::string& out);
void encode_entities(std::string_view in, std::string& out);

}  // namespace swarmelapi
