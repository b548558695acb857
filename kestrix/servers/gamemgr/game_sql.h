// The statements the game-menu manager's client sends to the manager's game database, built as
// UTF-8 texts (they travel as UTF-16). Every text value passes through EscapeSqlText inside
// single quotes; integers are written in decimal; the game's parameter text is always written
// as the record holds it (empty from the local catalogue).
//
// Contract:
//  - BuildGameUpsertSql / BuildGameInsertSql / BuildGameUpdateSql: the tGameList upsert, insert
//    and update of one game (downpath = the game's local folder, downver = svrver).
//  - BuildGameExtrasSql: the galias/gprogress/gconfig update.
//  - LocalClickFlag(gid, t): the click record's flag, MD5 (lower-case hex) over the first L bytes
//    of the UTF-16LE key gid + "t,0" + t (decimal, no separators), L being the key's length in
//    characters. BuildLocalClickSql: the "insert or ignore" of that record.
//  - BuildSvrClickQueries(gids): "select GID,svrclick2 from tGameList where GID in (...)" over
//    the gids in their order, split so that no statement exceeds kMaxStatementUnits UTF-16 units
//    nor kMaxGidsPerStatement gids (whose reply could outgrow the reply buffer). No gids: none.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "kestrix/catalogue/records/game_records.h"

namespace kestrix {

// A statement's text in a 65,536-byte request package: (65,536 - 46) / 2.
inline constexpr size_t kMaxStatementUnits = 32745;
// Rows of two u32 cells behind a 48-byte start in a 65,536-byte reply.
inline constexpr size_t kMaxGidsPerStatement = (65536 - 48) / 8;

std::string BuildGameUpsertSql(const dbformat& game);
std::string BuildGameInsertSql(const dbformat& game);
std::string BuildGameUpdateSql(const dbformat& game);
std::string BuildGameExtrasSql(const dbformat& game);
std::string BuildDownPathSql(uint32_t gid, const std::u16string& path);

std::string LocalClickFlag(uint32_t gid, uint64_t t);
std::string BuildLocalClickSql(uint32_t gid, uint64_t t);

std::vector<std::string> BuildSvrClickQueries(const std::list<uint32_t>& gids);

// A game's text field as it goes into a statement: escaped, in UTF-8.
std::string SqlValue(const char16_t (&field)[kDbFormatTextChars]);
std::string SqlValue(const std::u16string& text);

}  // namespace kestrix
