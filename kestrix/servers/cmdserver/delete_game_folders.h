// DeleteGameFolders: removes the folders of deleted games in the background of a deletion (the
// downloaded page, the remote deletions and the command server share it).
//
// Contract:
//  - Entries are walked in order. An entry is passed over when its path is empty, cannot be
//    translated through `drives` (logged as refused), does not exist or is no folder (a link
//    to a folder is no folder). For a folder: "del game path, gid={},path={}," is logged and a job removes it
//    with DeleteFolderTree (folder_tree_delete.h: only strictly below a mapped game disk, never
//    through a link).
//  - At most `parallel` jobs (five) run at once. When that many have been started, or after the
//    last entry, it waits for all of them; before each wait of at most pollMs it looks at the
//    stop event and, when set, returns at once, leaving the running jobs to finish on their own
//    (they touch only the file system and the log).
//  - An exception while handling an entry stops the walk: "delete game exception={}" with the
//    last system error code. Ends with "delete game path over"; a folder that remains is not
//    reported. Always returns true.
//
// Thread-safety: reentrant; the entries and the map are copied into the jobs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/drive_map.h"
#include "platform/event.h"

namespace kestrix {

struct GameFolderEntry {
  uint32_t gid = 0;
  std::u16string path;  // stored Windows form; empty: forget the game, keep its folder
};

struct FolderDeletionTiming {
  uint32_t pollMs = 1000;
  size_t parallel = 5;
};

// Whether DeleteGameFolders takes this path: it translates through `drives` to a real folder (a
// link to one is not).
bool IsGameFolder(const std::u16string& path, const platform::DriveMap& drives);

bool DeleteGameFolders(const std::vector<GameFolderEntry>& entries, const std::shared_ptr<platform::Event>& stop,
                       const platform::DriveMap& drives, const FolderDeletionTiming& timing = {});

}  // namespace kestrix
