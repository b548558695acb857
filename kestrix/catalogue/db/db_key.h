// The key of the local game database, derived from the key text set at build time.
//
// Contract: DeriveDbKey(text) = the first 32 bytes of the UTF-16LE form of the 32 lower-case
// hex digits of MD5(Base64(text)): the first 16 digits, each followed by a zero byte. Files
// made with one text open only with the same text. DefaultDbKeyText() is the build's text.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

inline constexpr int kDbKeyBytes = 32;

std::array<uint8_t, kDbKeyBytes> DeriveDbKey(std::string_view keyText);
std::string_view DefaultDbKeyText();
