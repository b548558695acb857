// Registration of the found game folders as downloaded games in the local game database.
//
// Contract:
//  - ImportSql(row, now): "UPDATE tGameList SET svrver=<time>, gsvrpath='<folder>',
//    gupdatetime=<now>, status=1 WHERE GID=<id>", the folder quoted with EscapeSqlText, in
//    UTF-8.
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

std::string ImportSql(const ImportRow& row, int64_t now);
std::set<uint32_t> ImportRowsIntoDb(const ImportRows& rows, const CatalogSync& catalogue, LocalGameDb& db,
                                    int64_t now);

}  // namespace kestrix
