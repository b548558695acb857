// MoveGameFolder: moves a game's folder to another place on the game disks, both named in the
// stored Windows form ("D:\mydepot\8006\" to "E:\mydepot\8006"), so that a failure never leaves
// the game split across two disks.
//
// Contract:
//  - Both paths translate through `drives` and lie strictly below a game disk: otherwise the
//    translation's code (123 or 3), or 5 for a disk itself. The source must be a folder that is
//    reached without a link (5 otherwise; 3 when missing). An existing target is refused with
//    183 and left alone. Folders missing above the target are made (and removed again when
//    the move does not happen); one of them being a link is refused with 5.
//  - When the target's parent lies on the source's file system the folder is renamed (renamed
//    true). Otherwise the tree is copied: folders, files (data, permission bits, access and
//    modification times) and links as links (any other kind of entry fails with 50); the
//    target's file system is flushed (syncfs); then the source is deleted (DeleteFolderTree).
//    Entries of the source that cannot be deleted stay behind; the move still counts as done
//    (the whole game is at the target) and the leftover is logged.
//  - options.progress is called on the moving thread after each chunk of data with the bytes
//    and files done and the totals (counted first). options.cancel, looked at between chunks
//    and before the source is touched, ends the move with 1223. A failure or a cancel removes
//    the partial copy and the folders it made; the source is never touched before the copy is
//    complete and flushed.
//  - Returns 0 or the Win32 code of the first failure, with an English line for the log in
//    message; failures are logged.
//
// Thread-safety: touches only the file system; safe from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/drive_map.h"

namespace kestrix {

struct FolderMoveProgress {
  uint64_t bytesDone = 0;
  uint64_t bytesTotal = 0;
  uint64_t filesDone = 0;
  uint64_t filesTotal = 0;
};

struct FolderMoveOptions {
  std::function<void(const FolderMoveProgress&)> progress;
  const std::atomic<bool>* cancel = nullptr;
  size_t chunkBytes = size_t(8) << 20;
};

struct FolderMoveResult {
  uint32_t code = 0;
  bool renamed = false;
  std::string message;
};

FolderMoveResult MoveGameFolder(const std::u16string& from, const std::u16string& to, const platform::DriveMap& drives,
                                const FolderMoveOptions& options = {});

}  // namespace kestrix
