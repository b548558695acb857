// The program's own settings file "config.ini" in the data folder beside the program
// (platform::dataDir(), so $KX_DATA_DIR moves it for tests and installed layouts).
//
// Contract:
//  - The path is worked out on every call; the file is read anew on every call with the
//    profile rules of platform/ini.h (case-insensitive names, first section and key win,
//    quotes stripped, integer prefix rule). A missing file reads as all defaults.
//  - GetConfigInt: the key's integer prefix; the default when the key is missing or empty.
//  - GetConfigString: the key's text, or the default; cut to capacity - 1 UTF-16 units, as a
//    buffer of `capacity` wide characters holds it (0: no cut).
//  - SetConfigInt writes key=<value printed as a signed 32-bit number> into [config]
//    (2^31 and above come out negative, and read back to the same unsigned value). The file
//    and the section are made when missing, and the file is replaced atomically. Returns 0
//    or the Win32 code of the failure, which is also logged.
//
// Texts are UTF-8. Thread-safety: safe from any thread (writes are serialised by the profile
// layer within this process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Capacity of the fixed path and text buffers the settings are read into.
inline constexpr std::size_t kConfigTextChars = 260;

std::string ConfigIniPath();
uint32_t GetConfigInt(std::string_view section, std::string_view key, int def);
std::string GetConfigString(std::string_view section, std::string_view key, std::string_view def,
                            std::size_t capacity = kConfigTextChars);
uint32_t SetConfigInt(std::string_view key, uint32_t value);
