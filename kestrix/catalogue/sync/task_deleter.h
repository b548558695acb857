// ITaskDeleter: what the catalogue asks of the download task manager when the cloud catalogue
// withdraws a game.
//
// Contract: DeleteTask(gid) takes the game's task out of every queue of the manager. It returns
// false only when a running task cannot be stopped now (the manager reports that itself); true
// in every other case, also when the game had no task. The catalogue keeps a game it could not
// take out of the queues for a later refresh.
// Thread-safety: implementations must accept calls from the catalogue sync thread while their
// own threads run.
#pragma once

#include <cstdint>

namespace kestrix {

class ITaskDeleter {
 public:
  virtual ~ITaskDeleter() = default;
  virtual bool DeleteTask(uint32_t gid) = 0;
};

}  // namespace kestrix
