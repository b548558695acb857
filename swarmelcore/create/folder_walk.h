// The walk that indexes a folder: every file and folder below it, in a fixed order, with what
// a torrent image records of each file (size, time, attributes).
//
// Contract:
//  - Names on the skip list (".", "..", "thumbs.db", the metadata folder, and the one reserved
//    tag), compared with A-Z folded, are left out at every depth, files and folders alike.
//  - Each directory's listing is sorted the way Windows file systems list it: UTF-16 code units
//    with a-z raised to A-Z, ties by the plain code units. So one tree gives one order on any
//    file system. Folders are numbered in pre-order (the root is folder 0, its string empty);
//    files come in walk order: a folder's own files, then its child folders depth first.
//  - Only regular files and folders are taken. A symbolic link (to a file or a folder, inside
//    the folder or out of it, dangling or not), a FIFO, socket or device is skipped with a log
//    line and never followed or opened; so is a folder that is already on its own path (a bind
//    mount). The walk thus takes exactly what the range I/O will serve.
//  - Refused, with a log line: two names of one folder equal after A-Z folding (183), a name
//    that is not valid UTF-8 (1113) or that holds "\" (123, the image's separator), a folder
//    string or name longer than 503 UTF-16 units (206), a folder that cannot be listed or an
//    entry that cannot be examined (its Win32 error).
//  - path_size_hint: the sum, over every entry kept, of the UTF-16 length of the listed
//    directory's path (`base` then the relative folder and a "/"), of the name, and 2.
//
// Thread-safety: a pure function over the file system; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace swarmel {

struct WalkFolder {
  std::u16string rel;  // relative path, parts joined by "\"; empty for the root
  std::string path;    // path on disk with a trailing "/"
};

struct WalkFile {
  uint32_t folder = 0;   // index into FolderListing::folders
  std::u16string name;
  std::string disk_name;  // the name as listed (UTF-8)
  uint64_t size = 0;
  uint32_t mtime = 0;       // image time (Unix seconds, clamped)
  uint32_t attributes = 0;  // Windows attribute word
};

struct FolderListing {
  std::vector<WalkFolder> folders;  // pre-order, folders[0] is the root
  std::vector<WalkFile> files;      // walk order
  uint64_t total_bytes = 0;
  uint64_t path_size_hint = 0;
};

// Walks `root` (a path with a trailing "/"). `base` is the root's path as the hint counts it.
// Returns 0 or the Win32 error; `out` is complete only on 0.
uint32_t walk_folder(const std::string& root, std::u16string_view base, FolderListing& out);

// Whether a listed name is on the skip list.
bool is_skipped_name(std::string_view name);

}  // namespace swarmel
