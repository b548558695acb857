#include "kestrix/ui/shell/qt_chinese.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

namespace {

// The folder picker's caption and button, as the administrator meets them in 修改路径.
TEST(QtChinese, FolderPickerTextsComeFromTheSystemTranslations) {
  QTemporaryDir empty;
  EXPECT_FALSE(InstallQtChinese(empty.path()));
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Find Directory"), QStringLiteral("Find Directory"));
  ASSERT_TRUE(InstallQtChinese()) << "qt6-translations-l10n missing (scripts/deps.sh installs it)";
  for (const char* text : {"Find Directory", "&Choose", "Directory:", "Look in:"})
    EXPECT_NE(QCoreApplication::translate("QFileDialog", text), QString::fromUtf8(text)) << text;
}

}  // namespace
