// The two records of a download task: TaskProgress, the block copied out for displays, and
// TaskProp, the task's description as the manager copies it out whole. Wide fields are fixed
// UTF-16 arrays, as the café's servers and the pages exchange them.
//
// Contract:
//  - SetWideField(field, text) stores text cut to N - 1 units (a cut surrogate pair dropped
//    whole) and NUL-terminated, the rest of the field zeroed; false when the text was cut.
//  - WideField(field) reads the text up to its first NUL.
//  - A value-initialised record is all zero; the task sets priority 1 itself.
//
// Thread-safety: plain values; the task guards its own copies with its task mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kcore {

inline constexpr std::size_t kTaskPathChars = 260;
inline constexpr std::size_t kTaskNameChars = 64;
inline constexpr std::size_t kTaskExtraChars = 324;
inline constexpr std::size_t kTaskTorrentChars = 1029;

struct TaskProgress {
  uint32_t gameId;
  uint32_t state;  // a TaskState value
  uint32_t clickCount;
  uint32_t connections;
  uint32_t speed;     // bytes per second
  uint32_t timeLeft;  // as the service reports it
  int32_t elapsed;    // milliseconds since the current phase began
  int32_t percent;
  uint32_t updateTime;
  float percentF;
  int64_t totalBytes;
  int64_t bytesToUpdate;
  int64_t bytesTransferred;
  char16_t downloadPath[kTaskPathChars];  // the game folder without trailing backslash
  char16_t name[kTaskNameChars];
  char16_t errorText[kTaskPathChars];
  int32_t priority;
};

struct TaskProp {
  uint32_t gameId;
  uint32_t version;  // idcver
  uint32_t priority;
  uint32_t clickCount;
  uint32_t size;  // kilobytes
  uint32_t catalogueStatus;
  uint8_t force;
  uint8_t repair;
  char16_t name[kTaskNameChars];
  char16_t extraText[kTaskExtraChars];
  char16_t downloadPath[kTaskPathChars];  // drive form, trailing backslash; empty: no folder yet
  char16_t tempFolder[kTaskPathChars];    // empty: none
  char16_t requestedRoot[kTaskPathChars]; // empty: none
  char16_t torrent[kTaskTorrentChars];
  uint32_t stateMirror;
  uint32_t updateTime;
};

template <std::size_t N>
bool SetWideField(char16_t (&field)[N], std::u16string_view text) {
  std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  const bool cut = n < text.size();
  if (cut && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;  // half a pair
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, text.data(), n * sizeof(char16_t));
  return !cut;
}

template <std::size_t N>
std::u16string WideField(const char16_t (&field)[N]) {
  std::size_t n = 0;
  while (n < N && field[n] != 0) ++n;
  return std::u16string(field, n);
}

}  // namespace kcore
