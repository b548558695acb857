// The two vocabularies of game state: GameStatus (column `status` of tGameList) and TaskState
// (state of a download task), with their fixed display words.
//
// Contract:
//  - GameStatusText(): the 8 words, index = status. GameStatusToText(s): the word, "" for
//    s > 7. GameStatusFromText(t): index of the first equal word, 8 when none.
//  - TaskStateText(): the 14 words; entries 0-10 belong to the counted states, 11 to Error,
//    12 to Done, 13 to the shown-only Deleting. TaskStateToText(s): the word of s, "未知" for
//    any other value. TaskStateFromText(t): the first of states 0-10 with that word (so the
//    words of 6 and 9 read back as 4 and 2), else Error, Done or 13, else 14.
//
// Thread-safety: constant tables built on first use (thread-safe statics); pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <string>

enum class GameStatus : uint32_t {
  NotDownloaded = 0,
  Downloaded = 1,
  Downloading = 2,
  UpdatePending = 3,
  Deleted = 4,
  WaitingForDownload = 5,
  DownloadPaused = 6,
  Deleting = 7,
};

enum class TaskState : uint32_t {
  Waiting = 0,
  DownloadIndex = 1,
  Comparing = 2,
  Downloading = 3,
  UpdateFiles = 4,
  Finishing = 5,
  UpdateFiles2 = 6,
  Paused = 7,
  WaitCompare = 8,
  Comparing2 = 9,
  CommitMerge = 10,
  Deleting = 13,
  Error = 0xFE000000,
  Done = 0xFF000000,
};

const std::array<std::u16string, 8>& GameStatusText();
std::u16string GameStatusToText(uint32_t status);
uint32_t GameStatusFromText(const std::u16string& text);

const std::array<std::u16string, 14>& TaskStateText();
std::u16string TaskStateToText(uint32_t state);
uint32_t TaskStateFromText(const std::u16string& text);
