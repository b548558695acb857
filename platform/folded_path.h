// Names compared with only the letters A-Z folded, the way the Windows file systems this
// system's data comes from compare them ("Game.EXE" and "game.exe" name one file; "É" and "é"
// do not).
//
// Contract:
//  - foldAZ(s): s with a-z turned into A-Z; every other byte unchanged (UTF-8 safe).
//  - equalFoldedAZ(a, b): foldAZ(a) == foldAZ(b).
//  - resolveFolded(root, rel, out): finds the existing entry that rel (components separated
//    by '/', "." and empty components skipped) names below root. For each component the exact
//    name wins when it exists; otherwise the only entry of that folder equal after folding.
//    out = root + "/" + the names as they are on disk. Returns 0 or:
//      kErrorInvalidName (123): rel is absolute or has a ".." component;
//      kErrorFileNotFound (2): the last component has no match;
//      kErrorPathNotFound (3): a folder on the way has no match or is not a folder;
//      kErrorCantResolveFilename (1921): two or more entries match after folding and none
//        matches exactly (the name is ambiguous);
//      the mapped errno when a folder cannot be listed.
//    Folders on the way are followed through symlinks like any path; the last component is
//    checked without following (a dangling symlink counts as existing).
//  - resolveFoldedForCreate(root, rel, out): the same for every component but the last, which
//    may be missing; then out ends with the spelling given. An existing entry equal after
//    folding is reused with its own spelling, so creation never adds a second name that
//    collides after folding.
//
// Thread-safety: pure functions over the file system; safe from any thread. The result can
// be stale as soon as another process renames entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

std::string foldAZ(std::string_view s);
bool equalFoldedAZ(std::string_view a, std::string_view b);

uint32_t resolveFolded(const std::string& root, std::string_view rel, std::string& out);
uint32_t resolveFoldedForCreate(const std::string& root, std::string_view rel, std::string& out);

} // namespace platform
