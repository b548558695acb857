// The catalogue server's short replies: key=value pairs joined by "&".
//
// Contract:
//  - SplitText(text, delimiter, out) empties out, then appends the pieces between delimiters
//    in order (empty pieces included). A non-empty remainder after the last delimiter is the
//    last piece and the result is 0; an empty text, or one ending with the delimiter, adds no
//    final piece and gives -1.
//  - ParseReplyFields(reply): the "key=value" pieces with a non-empty key and a non-empty
//    value and exactly one "="; other pieces are ignored; for a repeated key the first value
//    stays. Keys and values are the raw bytes (no URL decoding, no trimming).
//
// Thread-safety: pure functions.
#pragma once

#include <map>
#include <string>
#include <vector>

int SplitText(const std::string& text, char delimiter, std::vector<std::string>& out);
std::map<std::string, std::string> ParseReplyFields(const std::string& reply);
