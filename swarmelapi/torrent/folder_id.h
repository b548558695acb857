// A FolderId is a folder's short name kept in 16 bytes, in one of two forms:
//  - UTF-8 form: the name's UTF-8 bytes (at most 15 when written here), NUL-padded;
//  - UTF-16 form: up to 7 UTF-16 units in bytes 0-13 (the rest zero) and the marker 0x5743
//    as a little-endian u16 in bytes 14-15. Names whose first 7 characters need 15 UTF-8
//    bytes or more take this form, so that short names in wide scripts keep their characters.
//
// Contract ("characters" are UTF-16 units throughout; unpaired surrogates become U+FFFD where
// UTF-8 is written):
//  - folder_id_from_name(name): all 16 bytes zero first. When the UTF-8 form of the first
//    min(n, 7) characters takes 15 bytes or more: the UTF-16 form of those characters up to
//    the first zero character. Otherwise the UTF-8 form of the first min(n, 15) characters;
//    when that passes 15 bytes it is cut at the last character boundary within 15 bytes.
//  - folder_id_name(id): with the marker, the units from byte 0 (at most 7, up to the first
//    zero unit); otherwise the bytes up to the first NUL (at most 16) read as UTF-8, each
//    invalid sequence giving U+FFFD.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "swarmelapi/swarmelapi.h"

namespace swarmelapi {

inline constexpr uint16_t kFolderIdUtf16Marker = 0x5743;

corvane_id folder_id_from_name(std::u16string_view name);
std::u16string folder_id_name(const corvane_id& id);
bool folder_id_is_utf16(const corvane_id& id);

}  // namespace swarmelapi
