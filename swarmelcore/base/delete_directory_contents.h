// Empties a folder of the file store.
//
// Contract:
//  - delete_directory_contents(directory) deletes everything below directory except
//    sub-folders whose name begins with "." (at any depth), which are passed over with all
//    they hold; the folder itself stays. Files whose name begins with "." are deleted.
//  - Returns 0, or the Win32 code of the first failure, which ends the walk; what was deleted
//    before it stays deleted. A folder still holding a passed-over "." folder cannot be
//    removed: that is such a failure (145). A directory that cannot be listed gives its code
//    (3 when it does not exist).
//  - remove_directory_at(dir, leaf) empties the folder `leaf` of the open directory `dir` the
//    same way, then removes it. The folder is opened without following a link. Returns 0 or
//    the Win32 code of removing the folder itself (145 when something inside stayed).
//  - The walk never follows a symbolic link below directory: a link is deleted as a file and
//    its target is left alone. Entries are reached relative to their parent's descriptor, so
//    no path length limit applies.
//
// Thread-safety: works on the caller's path only; concurrent changes inside the folder give
// failures, not damage outside it.
#pragma once

#include <cstdint>
#include <string>

uint32_t delete_directory_contents(const std::string& directory);
uint32_t remove_directory_at(int dir, const std::string& leaf);
