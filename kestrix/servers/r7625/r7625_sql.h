// The statements the game-DB client sends to the r7625 tables, built as UTF-8 texts (they travel
// as UTF-16). Text values pass through EscapeSqlText inside single quotes; integers are decimal.
//
// Contract:
//  - kPreferredClassId / kFallbackClassId: the two fixed class ids of tClass.
//  - BuildClassQuery, BuildGameQuery: the class and game look-ups.
//  - BuildGameInsert (status always 1) / BuildGameUpdate: the tGameList statements of one game,
//    with the row's CID.
//  - BuildRunTypeInsert(gid, area): one tRunType row; the area id escaped.
//  - GameIconPath(row): the game folder as stored followed by "<gid>.ico"; nullopt when it
//    would be longer than kMaxIconPathUnits UTF-16 units (never cut).
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kestrix/catalogue/records/game_records.h"

namespace kestrix {

inline constexpr const char* kPreferredClassId = "{39F925AE-5972-454C-86DD-5A554F2C73A2}";
inline constexpr const char* kFallbackClassId = "{2A687865-B630-4FA2-A5AC-EA9C9C4AABB2}";
inline constexpr size_t kMaxIconPathUnits = 259;

std::string BuildClassQuery();
std::string BuildGameQuery(uint32_t gid);
std::string BuildGameInsert(const dbformat& row);
std::string BuildGameUpdate(const dbformat& row);
std::string BuildRunTypeInsert(uint32_t gid, const std::u16string& area);
std::optional<std::u16string> GameIconPath(const dbformat& row);

}  // namespace kestrix
