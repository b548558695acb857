// The torrent string: the text by which a folder version travels between the game catalogue and
// the engine. UTF-16:  name "-" time stamp "-" content
//  - name: the FolderId's name (folder_id.h), at most 16 characters; every character up to
//    U+0020, each of "%,-;~" and U+007F written as "%" and two lowercase hex digits;
//  - time stamp: u64 in decimal;
//  - content: the ContentId's 16 bytes as 32 lowercase hex digits, byte 0 first.
// Example: 8006-1600000000-000102030405060708090a0b0c0d0e0f
//
// Contract:
//  - combine_torrent_string writes the text and a NUL into out (kTorrentStringUnits units
//    suffice for any input) and returns its length without the NUL.
//  - crack_torrent_string returns 0 and fills the three outputs when the text has the form,
//    else kErrorInvalidName (123); on 123 the outputs may be partly written. Reading:
//    * the name: characters up to "-" or NUL, at most 16 decoded; "%" takes the next two
//      characters as hex digits by their low bytes (the byte they spell, 0 when the first is
//      no hex digit); a NUL in either digit position gives 123 (the text ends there, and it
//      comes from the cloud catalogue); ASCII capitals are lowered; the next character must
//      be "-". The FolderId is folder_id_from_name of the decoded characters.
//    * the time stamp as the C library's unsigned decimal conversion reads it: leading
//      blanks, an optional "+" or "-" (which negates modulo 2^64), saturation at 2^64-1,
//      and no digits at all read as 0 with the conversion ending where it began. It must
//      end at "-".
//    * then exactly 32 hex digits of either case; what follows them is ignored.
//    Crack lowers capitals, so a FolderId whose name has ASCII capitals does not come back.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "swarmelapi/swarmelapi.h"

namespace swarmelapi {

// 16 escaped characters of 3 units, two hyphens, 20 digits, 32 hex digits and the NUL.
inline constexpr size_t kTorrentStringUnits = 103;

int combine_torrent_string(const corvane_id& folder_id, uint64_t time_stamp, const corvane_id& content_id,
                           char16_t* out);
int crack_torrent_string(const char16_t* text, corvane_id& folder_id, uint64_t& time_stamp, corvane_id& content_id);

}  // namespace swarmelapi
