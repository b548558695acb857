// The rule by which a page's type-ahead tells a typed game id from a typed name.
//
// Contract: IsTypedIdText(text) holds when text, between optional white space (ASCII \s),
// is one ASCII digit or a number of several ASCII digits that does not start with 0. Any
// unit outside ASCII makes it false.
//
// Thread-safety: pure function.
#pragma once

#include <string_view>

bool IsTypedIdText(std::u16string_view text);
