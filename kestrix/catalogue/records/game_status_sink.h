// Announcement of a changed game status to whoever shows games (the main window relays it to
// its pages as message UM_GAME_STATUS_CHANGED with the game id and the new status).
//
// Contract: SetGameStatusSink installs the process-wide receiver (nullptr removes it);
// PostGameStatusChanged hands (gid, status) to it, or does nothing when none is installed.
// A sink's Post must only queue the news (never block, never call back into the database):
// it runs on the thread that changed the status, possibly while other threads post too.
//
// Thread-safety: both functions are safe from any thread; a sink being replaced may still
// receive a Post that started before the replacement.
#pragma once

#include <cstdint>
#include <memory>

inline constexpr uint32_t UM_GAME_STATUS_CHANGED = 0x0400 + 103;  // 1127

class IGameStatusSink {
 public:
  virtual ~IGameStatusSink() = default;
  virtual void Post(uint32_t gid, uint32_t status) = 0;
};

void SetGameStatusSink(std::shared_ptr<IGameStatusSink> sink);
void PostGameStatusChanged(uint32_t gid, uint32_t status);
