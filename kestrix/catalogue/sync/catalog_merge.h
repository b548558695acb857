// Writing the parsed cloud catalogue into the local table tGameList.
//
// Contract:
//  - MergeCatalogue: inside one transaction, for each game in ascending id order that is not
//    withdrawn (idcdelete 1): a COUNT query, then an INSERT of a new row (status and the local
//    columns take their defaults; gupdatetime 0) or an UPDATE of the catalogue columns of an
//    existing row (status, svrver, paths, autoupdate and gupdatetime keep their values).
//    Then every downloaded game (status 1) whose catalogue version differs from the version on
//    the disk becomes update pending (3). Every text value is escaped; numbers are unsigned.
//    quitRequested() turning true between two games stops the loop ("wait exits."); the status
//    rule still runs.
//    A statement that fails on its own (a constraint) is logged "flush game error: <gid>" and
//    the merge goes on. An error after which the transaction cannot be trusted (disk full, I/O,
//    out of memory, busy, a damaged file) or that SQLite answered by ending the transaction
//    stops the merge: the transaction is rolled back whole (logged "catalogue merge stopped at
//    game <gid> (<code>); rolled back, the game table is unchanged"), so the table keeps the
//    old catalogue. A failed BEGIN or COMMIT ends the merge the same way. The transaction is
//    otherwise committed when the function is left, on every path; no transaction stays open.
//    Returns the number of games whose statement failed, 0 when all went in; when the
//    transaction was lost, every game to write counts as failed (at least 1), so the caller
//    never takes the catalogue as stored.
//  - MarkSpecialGamesForUpdate: game 8049 (the program's own update package), and game 8220
//    while game 8007 is on the disk or on its way, become update pending (3) when their status
//    is 0 or 4. No status message is sent for these changes.
//  - MergeInsertStatement / MergeUpdateStatement: the UTF-8 SQL texts the merge executes.
// Thread-safety: run on the catalogue sync thread. The caller keeps `catalogue` unchanged for
// the call (it holds the catalogue lock). Statements of other threads that fall between the
// merge's statements become part of its transaction (LocalGameDb serialises statements only).
#pragma once

#include <functional>
#include <string>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/sync/catalog_game.h"

namespace kestrix {

int MergeCatalogue(LocalGameDb& db, const CatalogueMap& catalogue, const std::function<bool()>& quitRequested);
void MarkSpecialGamesForUpdate(LocalGameDb& db);

std::string MergeInsertStatement(const CatalogGame& game);
std::string MergeUpdateStatement(const CatalogGame& game);

}  // namespace kestrix
