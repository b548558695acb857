// RunFolderMoveWithProgress: runs a folder move on a worker thread behind the cancellable
// progress dialog "移动文件".
//
// Contract: shows a window-modal QProgressDialog (title "移动文件", object name
// "moveProgress", range 0..1000 over the bytes, or the files when the folder holds no bytes)
// owned by `owner`, runs move(options) on a worker thread with options.progress and
// options.cancel set, and keeps the UI thread's events flowing until the worker has ended.
// The dialog's cancel sets the cancel flag; the dialog stays until the worker has cleaned up.
// Returns what move returned.
//
// Thread-safety: UI thread only; move runs on the worker and must not touch widgets.
#pragma once

#include <functional>

#include "kestrix/ui/gamefolders/folder_move.h"

class QWidget;

namespace kestrix {

inline constexpr const char* kMoveProgressName = "moveProgress";

FolderMoveResult RunFolderMoveWithProgress(QWidget* owner,
                                           const std::function<FolderMoveResult(const FolderMoveOptions&)>& move);

}  // namespace kestrix
