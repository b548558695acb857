// The nine status icons of the game rows (20 x 20): 0 to 7 for GameStatus 0 to 7, 8 for a
// status word that is none of the eight. Drawn in code when first asked for.
//
// Thread-safety: UI thread only (pixmaps), after the QApplication exists.
#pragma once

#include <QIcon>

inline constexpr int kStatusIconCount = 9;
inline constexpr int kStatusIconSize = 20;

// The icon of index 0-8; an index outside gives the icon of 8.
QIcon GameStatusIcon(int index);
