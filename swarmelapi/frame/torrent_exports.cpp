// Entry points 6 and 7: the torrent string. Usable before the library is initialised.
#include "platform/win_error.h"
#include "swarmelapi/swarmelapi.h"
#include "swarmelapi/torrent/torrent_string.h"

int corvane_CombineTorrentStringW(const corvane_id* folder_id, uint64_t time_stamp, const corvane_id* content_id,
                                  char16_t* out) {
  // This test comes first because the next refusal writes a terminator to out, which leaves the
  // caller an empty text instead of old characters.
  if (out == nullptr) return 0;
  if (folder_id == nullptr || content_id == nullptr) {
    *out = u'\0';
    return 0;
  }
  return swarmelapi::combine_torrent_string(*folder_id, time_stamp, *content_id, out);
}

// Here 0 is not the refusal, as it is when combining: a null argument gives an error code, and the
// outputs are left as they were.
int corvane_CrackTorrentStringW(const char16_t* text, corvane_id* folder_id, uint64_t* time_stamp,
                                corvane_id* content_id) {
  if (text == nullptr || folder_id == nullptr || time_stamp == nullptr || content_id == nullptr)
    return static_cast<int>(platform::kErrorInvalidParameter);
  return swarmelapi::crack_torrent_string(text, *folder_id, *time_stamp, *content_id);
}
