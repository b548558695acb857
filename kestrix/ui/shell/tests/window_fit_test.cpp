/*
 * Shows real widgets and compares their final sizes with what the fitting helpers promise. Each
 * test sets up its title and content, applies the fit, shows the window and lets pending events
 * run before it measures. The expected title width comes from TitleWidthFor itself, so no pixel
 * count depends on the installed font.
 */
#include "kestrix/ui/shell/window_fit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

namespace {

TEST(WindowFit, MessageBoxIsAsWideAsItsTitle) {
  // A short text under a long caption: the box's own sizing leaves the title bar cut.
  QMessageBox box(QMessageBox::Information, QStringLiteral("保存系统配置时出现问题"), QStringLiteral("好"),
                  QMessageBox::NoButton);
  box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
  FitMessageBox(box);
  box.show();
  QApplication::processEvents();
  EXPECT_GE(box.width(), TitleWidthFor(box, box.windowTitle()));
  box.hide();
}

TEST(WindowFit, WindowsTakeTheLargestOfMinimumLayoutAndTitle) {
  const struct {
    const char* what;
    const char* title;
    const char* text;
    // TitleWidthFor adds 4 * 28 + 32 = 144 pixels to the text, so a minimum width of 60 can never
    // decide the last two cases.
    QSize minimum;
  } cases[] = {
      {"the minimum wins", "盘符", "D", {420, 300}},
      {"the title wins", "批量修改下载盘符并且移动全部游戏", "D", {60, 40}},
      {"the layout wins", "盘", "这一行文字比最小宽度和标题都要长得多得多得多得多得多得多得多得多得多", {60, 40}},
  };
  for (const auto& c : cases) {
    QDialog dialog;
    dialog.setWindowTitle(QString::fromUtf8(c.title));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QString::fromUtf8(c.text)));
    // This only installs an event filter; the sizes are worked out at the Show event.
    FitWindowOnShow(dialog, c.minimum);
    dialog.show();
    QApplication::processEvents();
    EXPECT_GE(dialog.width(), c.minimum.width()) << c.what;
    EXPECT_GE(dialog.height(), c.minimum.height()) << c.what;
    EXPECT_GE(dialog.width(), TitleWidthFor(dialog, dialog.windowTitle())) << c.what;
    EXPECT_GE(dialog.width(), dialog.sizeHint().width()) << c.what;
    // Shown again it stays as it is.
    const QSize first = dialog.size();
    dialog.hide();
    dialog.show();
    QApplication::processEvents();
    // The second Show runs the fit again, and an already fitted size must come out unchanged
    // rather than grow.
    EXPECT_EQ(dialog.size(), first) << c.what;
  }
}

}  // namespace
