// Registration of the found game folders as downloaded games in the local game database.
//
// Contract:
//  - ImportSql(row, now): "UPDATE tGameList SET svrver=<version>, gsvrpath='<folder>',
//    gupdatetime=<now>, status=1 WHERE GID=<id>", the folder quoted with EscapeSqlText, in
//    UTF-8. The version is the image's creation time; an image made without one (time 0, which
//    the image format allows) gives kUnknownVersion instead, so that the game counts as on the
//    game disk (the downloaded page lists svrver > 0) while it can equal no version of the
//    cloud's: the next catalogue merge marks it for update, and the update compares the
//    folder in place and fetches only what differs.
//  - ImportRowsIntoDb(rows, catalogue, db, now): for each row in order whose game is in a
//    copy of the catalogue, runs ImportSql; returns the ids of the rows whose statement changed
//    at least one row (a game missing from tGameList changes none and is left out).
//
// Thread-safety: any thread; CatalogSync and LocalGameDb take their own locks.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "kestrix/ui/batchadd/import_row.h"

class LocalGameDb;

namespace kestrix {

class CatalogSync;

// The version stored for a game whose image carries no time: present, version unknown.
inline constexpr uint32_t kUnknownVersion = 1;

std::string ImportSql(const ImportRow& row, int64_t now);
std::set<uint32_t> ImportRowsIntoDb(const ImportRows& rows, const CatalogSync& catalogue, LocalGameDb& db,
                                    int64_t now);

}  // namespace kestrix
