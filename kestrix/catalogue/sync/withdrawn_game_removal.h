// Removal of the games the cloud catalogue withdraws (idcdelete 1).
//
// Contract:
//  - CollectWithdrawnGames: the withdrawn games of a catalogue (the caller holds the catalogue
//    lock while it copies).
//  - RemoveWithdrawnGames: in ascending id order each game's download task is deleted; a game
//    whose running task refuses stays untouched until a later refresh. For the others that are
//    in tGameList: the game services get the removal notice (gid, flag 0; the answer is not
//    looked at), the game's folder (gsvrpath) is deleted when its deletetype is 2 (safely, see
//    folder_tree_delete.h), and the rows are deleted. Games not in the table only pass through
//    the task deletion. As long as the catalogue withdraws a game, every refresh repeats this.
// Thread-safety: run on the catalogue sync thread, without the catalogue lock (the task manager
// and the game services take their own locks).
#pragma once

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/sync/catalog_game.h"
#include "kestrix/catalogue/sync/removal_notifier.h"
#include "kestrix/catalogue/sync/task_deleter.h"
#include "platform/drive_map.h"

namespace kestrix {

CatalogueMap CollectWithdrawnGames(const CatalogueMap& catalogue);

void RemoveWithdrawnGames(LocalGameDb& db, const CatalogueMap& withdrawn, ITaskDeleter& tasks,
                          IRemovalNotifier& notifier, const platform::DriveMap& drives);

}  // namespace kestrix
