// The downloaded page's worker: loads the local games, hands each load to the UI thread and
// waits for it to be taken, reloads every timing.reloadMs and on the reload event, and turns
// the delete-request event into UM_DELETE_GAMES.
//
// Contract (RunDownloadedWorker(shared, load)):
//  - A null shared ends at once. First a load; then reload is reset (quit and deleteRequest are
//    not: a page that ends during the first load must still end its worker, and a delete asked
//    meanwhile must still reach the page, whose tip waits for it). Then it waits for
//    quit, reload or deleteRequest, at most timing.reloadMs:
//      quit: return;
//      reload: reset it, load, wait again;
//      deleteRequest: reset it, post UM_DELETE_GAMES (0, 0), then up to deleteAckTries times:
//        return when quit is set; wait at most deleteAckMs for deleteAck, and when it came
//        reset it and stop waiting; then wait again;
//      time-out: load, wait again.
//  - One load: records = load(!firstLoadDone) unless quit is set (and not handed over when quit
//    was set meanwhile: the load may have been cut short); reset listAck; PutLoaded;
//    post UM_LIST_DATA_READY (0, 0); wait for quit or listAck, posting again after every
//    repostMs without either. A load is therefore taken before the next one starts.
//  - The worker touches only `shared` and what `load` captures: never the page.
//
// Thread-safety: runs on a thread of its own; `load` is called on that thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "kestrix/catalogue/records/game_records.h"

class DownloadedShared;

using LocalGamesLoad = std::function<std::vector<LocalGameRecord>(bool withDeleting)>;

void RunDownloadedWorker(const std::shared_ptr<DownloadedShared>& shared, const LocalGamesLoad& load);
