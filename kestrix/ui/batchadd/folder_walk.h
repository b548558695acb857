// The folder walk of the batch-add search: every folder of a game disk down to a depth, in the
// stored Windows form ("D:\games\b\") and in its local form beside it.
//
// Contract:
//  - CollectFolders(drive, root, depth, searching, list) walks the disk whose Windows root is
//    "<drive>:\" and whose local folder is `root`, appending each folder below it to list.
//    Depth counts the backslashes of the Windows form: a folder is listed when its path, ending
//    in a backslash, holds at most `depth` of them ("D:\a\" 2, "D:\games\b\" 3), so depth 2
//    lists the disk's own folders and depth 3 their sub-folders too. Folders at the last level
//    are listed without being opened.
//  - Hidden folders are included. Symbolic links are never followed (not even links to
//    folders): a link can loop or leave the game disk. A name the Windows form cannot hold
//    (not UTF-8, or holding a control character or one of \ < > : " | ? *) is skipped with a
//    debug line, as the stored path could never name it again.
//  - A folder that cannot be opened or listed is skipped (debug line), the walk goes on.
//  - `searching` is read before every folder and every directory entry; once it is false the
//    walk returns at once, keeping what it listed.
//  - The order within one folder is the file system's.
//  - The seam: SetFolderOpenerForTest(fn) replaces the call that opens a sub-folder (openat
//    relative to its parent, without following a link); null restores it.
//
// Thread-safety: CollectFolders touches only the file system and its arguments; several may
// run at once. SetFolderOpenerForTest only while no walk runs.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace kestrix {

struct FoundFolder {
  std::string windows;  // "D:\games\b\"
  std::string local;    // "/srv/games/d/games/b/"
};

void CollectFolders(char drive, const std::string& root, int depth, const std::atomic<bool>& searching,
                    std::vector<FoundFolder>& list);

// True when name can stand as one component of a stored Windows path.
bool WindowsFormName(std::string_view name);

using FolderOpener = int (*)(int parentFd, const char* name);
void SetFolderOpenerForTest(FolderOpener opener);

}  // namespace kestrix
