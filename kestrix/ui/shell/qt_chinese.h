// Qt's own texts (the folder picker, standard buttons, the edit fields' context menus) in
// Chinese, like the rest of the window: the translations of Qt's base module from the
// system's translation folder (Debian: qt6-translations-l10n).
//
// Contract:
//  - InstallQtChinese(): loads "qtbase_zh_CN" from Qt's translation folder (or `folder` when
//    given) into the running application; true when installed. A missing or unreadable file
//    is logged at warning with the folder, and Qt's English texts stay.
//
// Thread-safety: UI thread only, after the application object exists.
#pragma once

#include <QString>

bool InstallQtChinese(const QString& folder = {});
