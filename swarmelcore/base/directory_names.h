// The names in one directory, read from a descriptor so that no path is resolved again.
//
// Contract:
//  - directory_names(dir): every name listed in the directory open for reading at `dir` (a
//    descriptor not yet read from), "." and ".." left out, in the order the file system gives
//    them. `dir` stays open; the listing reads through a duplicate of it. A directory that
//    cannot be read gives what was read before the failure, which may be nothing.
//
// Thread-safety: works on the caller's descriptor only; safe from any thread.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> directory_names(int dir);
