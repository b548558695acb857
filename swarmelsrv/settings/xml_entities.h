// The five standard XML entities of the settings document.
//
// Contract:
//  - decode_entities(text): "&amp;", "&quot;", "&apos;", "&lt;" and "&gt;" become '&', '"', '\'',
//    '<' and '>'; any other '&' is copied unchanged. The result is never longer than the input.
//  - encode_entities(text): '"', '&', '\'', '<' and '>' become those entities.
//
// Thread-safety: pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace swarmelsrv {

std::string decode_entities(std::string_view text);
void encode_entities(std::string_view text, std::string& out);  // appends to out

}  // namespace swarmelsrv
