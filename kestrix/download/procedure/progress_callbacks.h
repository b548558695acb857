// The progress callbacks the download procedure hands to the engine's long operations: the
// context of the progress block (host_progress.h) is the TaskImpl.
//
// Contract:
//  - PlanningProgress(block), while the update is planned: connections, speed, time left and
//    elapsed := 0, state 2. The block's status is the stage: at or above the task's stage mark
//    it becomes the mark and percent := min(100, max(0, done * 100 / total)) * 0.5, plus 50
//    for a stage above 1 (100 when the total is 0); a stage below the mark shows 100. Error
//    text cleared; both percents, transferred := done, to update := total, total := total.
//  - CommitProgress(block), while the update is committed: state 4 when the block's status is
//    2; connections, speed, time left, elapsed := 0; percent := done * 100 / total, at most 100
//    (100 when the total is 0); total and transferred from the block; error text cleared.
//  - Both return -1 (cancel) once the task is told to end, else 0.
//
// Thread-safety: run on the task's thread (inside the engine call); the task mutex is taken for
// the record writes.
#pragma once

struct fs_progress;

namespace kcore {

int PlanningProgress(fs_progress* block);
int CommitProgress(fs_progress* block);

}  // namespace kcore
