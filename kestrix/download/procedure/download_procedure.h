// The download procedure: the body of a download task's thread between "开始下载" and the
// completion. It settles the download folder and the free-space rules, checks the game's torrent
// string, reuses or replaces the engine folder, lets the service fetch the torrent, plans the
// update under the compare slot, starts the transfer, watches progress and time-outs and
// commits the finished update.
//
// Contract of RunDownloadProcedure(task, engine):
//  - true when the folder is complete and committed. false when the task failed: the message
//    went to SetError and TaskMessageLog, except the three exit checks of the set-up, whose
//    message goes to TaskMessageLog only, and a throwing CreateUpdateInformation, which is only
//    logged (the compare slot then stays taken until ClearIfStale frees it).
//  - The task's stopped flag is set when it ended because the task was stopped or the program
//    exits. Every failure after the folder was added removes the engine folder, except a pause
//    (the folder is stopped, so a resumed task reuses it); a failed first GetFolderStatus adds
//    the folder anew without removal.
//  - Status words are masked (status & 0xF): the high bytes carry last status, priority and
//    comparing mode.
//  - Paths: stored and shown in drive form; the file system and the engine get the folder the
//    task's DriveMap gives. A path the map cannot translate fails as "下载目录出错". An existing
//    engine folder is reused only under a path that begins with two backslashes: the engine
//    reports the root in its own form, which never equals a drive-letter path.
//  - Free space: at set-up the space available to the caller, at least max(diskleft GiB,
//    10 GiB); at planning the volume's total free bytes, at least diskleft GiB plus the bytes
//    to update. After a folder_error (status 15) the game disk is read as it really stands
//    (platform/volume.h, never the KX_FREE_BYTES seam): with less room than the game still
//    misses, or under 1 MiB, a second line "[id:name]:  游戏盘已满:<drive> 剩余<x>MB, 还需<y>MB"
//    follows "下载出错: (15)" in TaskMessageLog (not in SetError: the task's error stays the
//    status line).
//  - Periods and time-outs: downloadTiming() poll_interval_ms, speed_window_ms,
//    stop_request_grace_s; the task's index and zero-speed time-outs (seconds).
// InstallDownloadProcedure() makes it the procedure of every task (TaskImpl::SetDownloadProcedure).
//
// Thread-safety: RunDownloadProcedure runs on the task's thread only; it takes the task mutex for
// each progress write, never across an engine call. InstallDownloadProcedure runs at start-up,
// before task threads start.
#pragma once

#include "kestrix/download/thread/task_impl.h"
#include "swarmelapi/swarmelapi.h"

namespace kcore {

inline constexpr uint64_t kMinimumFreeBytes = 10737418240ull;  // 10 GiB

bool RunDownloadProcedure(TaskImpl& task, corvane_interface& engine);
void InstallDownloadProcedure();

}  // namespace kcore
