// The program's own window message numbers (WM_USER = 1024 based). They travel inside the
// process as UmEvent (um_event.h) and keep these numbers, which logs and the page code use.
#pragma once

#include <cstdint>

// UM_GAME_STATUS_CHANGED (1127) is the catalogue's: its status sink names the message.
#include "kestrix/catalogue/records/game_status_sink.h"

inline constexpr uint32_t kWmUser = 1024;
inline constexpr uint32_t UM_SEARCH = 1029;
inline constexpr uint32_t UM_SEARCH2 = 1030;
inline constexpr uint32_t UM_LIST_REDRAW = 1124;
inline constexpr uint32_t UM_LIST_DATA_READY = 1125;
inline constexpr uint32_t UM_ALL_GAMES_RELOAD = 1126;
inline constexpr uint32_t UM_ADD_TASK_REQUEST = 1128;
inline constexpr uint32_t UM_PAGE_ACTIVATED = 1129;
inline constexpr uint32_t UM_DELETE_GAMES = 1130;
inline constexpr uint32_t UM_APP_EXIT = 1131;
inline constexpr uint32_t UM_QUERY_UPDATING = 1135;
