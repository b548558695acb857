// The engine folder of a game: its FolderId is the game id in decimal ASCII, NUL-padded to the
// 16 bytes of a corvane_id.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>

#include "swarmelapi/swarmelapi.h"

namespace kcore {

corvane_id GameFolderId(uint32_t gameId);

}  // namespace kcore
