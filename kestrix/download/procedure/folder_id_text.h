// Texts of the engine's 16-byte ids as the download messages show them.
//
// Contract:
//  - FolderIdNumber(id): the FolderId read as ASCII decimal digits followed only by NUL bytes
//    (at least one digit, at most 16); 0 when the id is no such number.
//  - GuidText(id): "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, the first three groups
//    read little-endian (bytes 3..0, 5..4, 7..6), the last two in byte order.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "swarmelapi/swarmelapi.h"

namespace kcore {

uint64_t FolderIdNumber(const corvane_id& id);
std::string GuidText(const corvane_id& id);

}  // namespace kcore
