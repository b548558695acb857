// Conversions between the UTF-8 texts of kestrix and its wide (UTF-16) texts.
//
// Contract:
//  - Utf8ToWide / WideToUtf8 read their input up to the first NUL; invalid sequences become
//    U+FFFD. An empty input, or one that starts with NUL, gives an empty result.
//  - WideToAnsi gives the text in the system's narrow code page, which is UTF-8 here. It
//    converts the whole string, NULs included, and trims nothing; a character the code page
//    cannot hold (an unpaired surrogate) becomes U+FFFD.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <string>

std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::u16string& text);
std::string WideToAnsi(const std::u16string& text);
