#include "kestrix/ui/shell/qt_chinese.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "kestrix/common/log.h"

bool InstallQtChinese(const QString& folder) {
  const QString from = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
  // Owned by the application, so it lives as long as the texts it translates.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QStringLiteral("qtbase_zh_CN"), from) || !QCoreApplication::installTranslator(translator)) {
    kxlog()->warn("Qt's Chinese texts not found in {} (package qt6-translations-l10n): Qt's own dialogs stay English",
                  from.toStdString());
    delete translator;
    return false;
  }
  return true;
}
