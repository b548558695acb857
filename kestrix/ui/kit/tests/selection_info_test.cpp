/*
 * Checks the line that shows a selection's count and size. The text cases fix the unit steps at
 * each factor of 1024, starting from a size in KB. The page cases need a frame registered as main
 * window first, and then the page on show, for a write to land.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTabWidget>

#include "kestrix/ui/kit/selection_info.h"
#include "kestrix/ui/shell/app_shell.h"
#include "kestrix/ui/shell/main_frame.h"

namespace {

// The unit goes by the KB value before rounding, so 1048575 still shows in MB as 1024.00 and only
// 1048576 becomes 1.00GB.
TEST(SelectionInfo, TextBySize) {
  struct Case {
    uint32_t count;
    int64_t size;
    const char* text;
  } cases[] = {
      {0, 0, "选中：0|--"},
      {3, 1, "选中：3|1KB"},
      {3, 1023, "选中：3|1023KB"},
      {1, 1024, "选中：1|1.00MB"},
      {1, 1048575, "选中：1|1024.00MB"},  // single precision rounds up
      {2, 1048576, "选中：2|1.00GB"},
      {2, 1073741823, "选中：2|1024.00GB"},
      {4294967295u, 1073741824, "选中：4294967295|1.00TB"},
      {1, 1099511627775, "选中：1|1024.00TB"},
      {1, 1099511627776, ""},  // 2^40 KB
      {1, -1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SelectionInfoText(c.count, c.size).toStdString(), c.text) << c.size;
}

TEST(SelectionInfo, OnlyThePageOnShowWritesTheLine) {
  MainFrame frame;
  QWidget page0, page1;  // destroyed before the frame, which would otherwise delete them
  SetSelectionInfo(&page0, 1, 1);  // no main window registered yet: nothing happens
  EXPECT_EQ(frame.SelectionLine()->text(), "");
  ShellRegistration reg(AppShell::kMainWindow, &frame);
  frame.AddPage(&page0, "0");
  frame.AddPage(&page1, "1");
  SetSelectionInfo(&page0, 2, 1024);
  EXPECT_EQ(frame.SelectionLine()->text().toStdString(), "选中：2|1.00MB");
  SetSelectionInfo(&page1, 5, 0);  // hidden page: left alone
  EXPECT_EQ(frame.SelectionLine()->text().toStdString(), "选中：2|1.00MB");
  // Page 1 gets the same call as before; it is the tab change that makes it count.
  frame.Tabs()->setCurrentIndex(1);
  SetSelectionInfo(&page1, 5, 0);
  EXPECT_EQ(frame.SelectionLine()->text().toStdString(), "选中：5|--");
}

TEST(SelectionInfo, AMainWindowOfAnotherKindIsSkipped) {
  QWidget window, page;
  ShellRegistration reg(AppShell::kMainWindow, &window);
  SetSelectionInfo(&page, 1, 1);  // must not crash or write anywhere
  EXPECT_EQ(MainFrame::Find(), nullptr);
}

}  // namespace
