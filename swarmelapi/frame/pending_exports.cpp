// Entry points 4 to 9 until their parts of the library exist: each answers 50 (not supported)
// and clears its out values, so a host that binds them fails cleanly instead of reading junk.
// The combine function answers with a length, so it writes an empty text and returns 0.
#include "platform/win_error.h"
#include "swarmelapi/swarmelapi.h"

namespace {
constexpr int kNotYet = static_cast<int>(platform::kErrorNotSupported);
}  // namespace

int corvane_create_interface(const char16_t*, corvane_interface** out) {
  if (out) *out = nullptr;
  return kNotYet;
}

int corvane_release_interface(corvane_interface*) { return kNotYet; }

int corvane_CombineTorrentStringW(const corvane_id*, uint64_t, const corvane_id*, char16_t* out) {
  if (out) *out = u'\0';
  return 0;  // the length of the text written
}

int corvane_CrackTorrentStringW(const char16_t*, corvane_id*, uint64_t*, corvane_id*) { return kNotYet; }

int corvane_GetTotalPeersOfFolder(const char*, const char*, const corvane_id*, uint32_t* first, uint32_t* second) {
  if (first) *first = 0;
  if (second) *second = 0;
  return kNotYet;
}

int corvane_GetTotalFoldersAndPeersOnTracker(const char*, const char*, uint32_t* folders, uint32_t* peers) {
  if (folders) *folders = 0;
  if (peers) *peers = 0;
  return kNotYet;
}
