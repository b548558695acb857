// The status words of the game rows and their icon index (status_icons.h): the page-helper
// names of the GameStatus word table (kestrix/catalogue/records/game_status.h).
//
// Contract: FindGameStatusIndex(text) is the first of the eight words equal to text, 8 when
// none is (the icon of an unknown word). GetGameStatusText(status) is the word of 0..7, ""
// for any other value.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "kestrix/catalogue/records/game_status.h"

inline int FindGameStatusIndex(const std::u16string& text) { return static_cast<int>(GameStatusFromText(text)); }
inline std::u16string GetGameStatusText(uint32_t status) { return GameStatusToText(status); }
