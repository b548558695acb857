/*
 * Drives the list control, its virtual model, the progress delegate, the header sort arrow and the
 * search box as real widgets, then checks rendered pixels, view state or counted callbacks. Cell
 * texts come from a callback handed to the model, so a test picks the content and can count how
 * often it is asked. Where a test relies on painting, scrolling, screen positions or focus, it
 * shows the window and waits for exposure first. The pixel checks go through two helpers, one
 * painting a single cell and one reading the drawn header.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include "kestrix/ui/kit/header_sort_arrow.h"
#include "kestrix/ui/kit/list_ctrl.h"
#include "kestrix/ui/kit/list_model.h"
#include "kestrix/ui/kit/progress_delegate.h"
#include "kestrix/ui/kit/search_edit.h"
#include "kestrix/ui/shell/um_event.h"
#include "kestrix/ui/shell/um_messages.h"

namespace {

// The widths add up to 820, less than the 900 pixel windows used below. Tests rely on positions in
// this list: column 2 is the centred one and column 6 is the cell painted for progress.
const std::vector<ColumnDef> kColumns{
    {u"编号", 60, kColumnLeft}, {u"游戏名称", 200, kColumnLeft}, {u"状态", 80, kColumnCentre},
    {u"大小(MB)", 90, kColumnLeft}, {u"更新时间", 150, kColumnLeft}, {u"人气", 60, kColumnLeft},
    {u"备注", 180, kColumnLeft},
};

const QColor kGreen(0, 235, 0);

// Paints one cell of the given row with the delegate and counts the columns of the inner
// rectangle that hold bar colour.
struct PaintedCell {
  QImage image;
  int barColumns = 0;
};

// The row must be 0 to 2, since the model gets three items. The magenta fill differs from the bar
// and from both row colours, so a pixel the delegate leaves unpainted can't pass for one of them.
PaintedCell PaintCell(const QString& text, int row, QSize size = {200, 24}) {
  VirtualListModel model(kColumns);
  model.SetCellText([&](int, int) { return text; });
  model.SetItemCount(3);
  ProgressCellDelegate delegate;
  QStyleOptionViewItem option;
  option.rect = QRect(QPoint(0, 0), size);
  option.state = QStyle::State_Enabled;
  option.font = QApplication::font();
  PaintedCell out;
  out.image = QImage(size, QImage::Format_RGB32);
  out.image.fill(Qt::magenta);
  QPainter painter(&out.image);
  delegate.paint(&painter, option, model.index(row, 6));
  painter.end();
  // At the default height of 24, y runs from 2 to 20. The first green pixel settles a column, so
  // the bar's height and text drawn over part of it don't change the count.
  for (int x = 0; x < size.width(); ++x)
    for (int y = 2; y < size.height() - 3; ++y)
      if (out.image.pixelColor(x, y) == kGreen) {
        ++out.barColumns;
        break;
      }
  return out;
}

TEST(ProgressCell, BarWidthAndRowColours) {
  // Three pixels are left free on each side, so the bar starts at x = 3. With inner = 194, 45.9%
  // drops its fraction and gives 194 * 45 / 100 = 87, and 1% gives 1.
  const int inner = 200 - 6;
  struct Case {
    const char* text;
    int bar;
  } cases[] = {
      {"120%", inner}, {"0%", 0}, {"-5%", 0}, {"abc%", 0}, {"45.9%", inner * 45 / 100}, {"100%", inner}, {"1%", 1},
  };
  for (const Case& c : cases) {
    // The computed width and the painted one are held to the same number; for 45.9% the green
    // columns are x = 3 to 89, and x = 90 is the first one past the bar.
    EXPECT_EQ(ProgressBarWidth(inner, c.text), c.bar) << c.text;
    const PaintedCell cell = PaintCell(c.text, 1);
    EXPECT_EQ(cell.barColumns, c.bar) << c.text;
    if (c.bar > 0) {
      EXPECT_EQ(cell.image.pixelColor(3, 12), kGreen) << c.text;           // from the inner left edge
      EXPECT_NE(cell.image.pixelColor(3 + c.bar, 12), kGreen) << c.text;   // and no further
      EXPECT_NE(cell.image.pixelColor(3, 1), kGreen) << c.text;            // 2 pixels above stay clear
    }
  }
  EXPECT_EQ(ProgressBarWidth(inner, "99999999999%"), inner);  // saturates, never overflows
  EXPECT_FALSE(IsProgressText(""));
  EXPECT_TRUE(IsProgressText("95%"));

  // Rows alternate by index: 0 and 2 light grey, 1 white.
  EXPECT_EQ(PaintCell("0%", 0).image.pixelColor(1, 1), QColor(245, 245, 245));
  EXPECT_EQ(PaintCell("0%", 1).image.pixelColor(1, 1), QColor(Qt::white));
  EXPECT_EQ(PaintCell("0%", 2).image.pixelColor(1, 1), QColor(245, 245, 245));
  EXPECT_EQ(PaintCell("plain", 2).image.pixelColor(1, 1), QColor(245, 245, 245));
}

TEST(ListCtrl, OnePaintAsksOnlyForTheCellsOnScreen) {
  std::atomic<int> asked{0};
  VirtualListModel model(kColumns);
  model.SetCellText([&](int row, int column) {
    ++asked;
    return QString::number(row * 10 + column);
  });
  model.SetRowImage([](int row) { return row % 9; });
  model.SetItemCount(100000);
  CListCtrlInfoEx list;
  list.SetListModel(&model);
  list.resize(900, 560);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  // Paints caused by showing the window are worked off here, before the counter is reset, so that
  // the explicit render is what gets counted.
  QApplication::processEvents();
  asked = 0;
  QImage image(list.size(), QImage::Format_RGB32);
  list.render(&image);
  EXPECT_GT(asked.load(), 0);
  // 100,000 rows of 7 columns are 700,000 cells; the limit of 2000 leaves room for about 285 full
  // rows, far more than the window shows, and still catches a walk over the whole model.
  EXPECT_LT(asked.load(), 2000);
  RecordProperty("cells_asked", asked.load());
}

TEST(ListCtrl, CountChangesKeepSelectionAndScroll) {
  VirtualListModel model(kColumns);
  model.SetCellText([](int row, int) { return QString::number(row); });
  model.SetItemCount(1000);
  CListCtrlInfoEx list;
  list.SetListModel(&model);
  list.resize(900, 560);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  // A model reset makes a view drop its selection, so count changes have to arrive as row
  // insertions and removals.
  bool reset = false;
  QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { reset = true; });
  list.selectRow(500);
  list.verticalScrollBar()->setValue(480);
  model.SetItemCount(2000);
  model.SetItemCount(600);
  EXPECT_FALSE(reset);
  EXPECT_EQ(list.verticalScrollBar()->value(), 480);
  ASSERT_EQ(list.selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(list.selectionModel()->selectedRows()[0].row(), 500);
  model.SetItemCount(100);  // the selected row goes with the removed ones
  EXPECT_TRUE(list.selectionModel()->selectedRows().isEmpty());
  EXPECT_EQ(model.rowCount(), 100);
  EXPECT_FALSE(model.data(model.index(100, 0), Qt::DisplayRole).isValid());
}

TEST(ListCtrl, HeaderAlignmentAndColumnWidths) {
  VirtualListModel model(kColumns);
  CListCtrlInfoEx list;
  list.SetListModel(&model);
  EXPECT_EQ(list.columnWidth(1), 200);
  EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), "游戏名称");
  model.SetItemCount(1);
  EXPECT_EQ(model.data(model.index(0, 2), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
  EXPECT_EQ(model.data(model.index(0, 0), Qt::DecorationRole).isValid(), false);  // no image source
}

// The table's widths are minimums: under any font every cell of an id, a time or a folder and
// every column title (with the sort arrow) fits its column, as the delegate and the header
// measure them themselves.
TEST(ListCtrl, ColumnsGrowToTheirTitlesAndSamplesUnderTheFont) {
  const std::vector<ColumnDef> columns{
      {u"编号", 40, kColumnLeft, -1, kIdSample},
      {u"本地更新时间", 60, kColumnLeft, -1, kTimeSample},
      {u"本地路径", 50, kColumnLeft, -1, kFolderSample},
      {u"游戏名称", 200, kColumnLeft},
  };
  // One text per column, in column order; the last column has no sample text of its own and is the
  // one expected to keep its width at 8 points.
  const QString cells[] = {"18006", "2026-12-18 09:34:03", "D:\\mydepot\\game18006\\", "x"};
  for (const int points : {8, 11, 18}) {
    QFont font = QApplication::font();
    font.setPointSize(points);
    CListCtrlInfoEx list;
    // The font is set before the model, so that it is already in force when the columns get their
    // widths.
    list.setFont(font);
    VirtualListModel model(columns);
    model.SetCellText([&](int, int c) { return cells[c]; });
    model.SetRowImage([](int) { return 1; });
    model.SetItemCount(1);
    list.SetListModel(&model);
    SetHeaderSortArrow(&list, 1, true);
    QStyleOptionViewItem option;
    option.initFrom(&list);
    // initFrom doesn't set the decoration size, so the small icon size is filled in by hand for
    // the cell's size hint to allow for the row image.
    const int icon = list.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &list);
    option.decorationSize = QSize(icon, icon);
    for (int c = 0; c < 4; ++c) {
      EXPECT_GE(list.columnWidth(c), columns[c].width) << points << " pt, column " << c;
      EXPECT_LE(list.itemDelegate()->sizeHint(option, model.index(0, c)).width(), list.columnWidth(c))
          << points << " pt, column " << c;
      EXPECT_LE(list.horizontalHeader()->sectionSizeHint(c), list.columnWidth(c)) << points << " pt, column " << c;
    }
    if (points == 8) EXPECT_EQ(list.columnWidth(3), 200);  // wide enough already: kept
    if (points == 18) EXPECT_GT(list.columnWidth(0), 40);
  }
}

// The arrow as drawn: whether the dark pixels of the sort section widen downwards (an arrow
// pointing up) or upwards.
bool ArrowPointsUp(QHeaderView* header, int section) {
  QImage image(header->size(), QImage::Format_RGB32);
  header->render(&image);
  const int x0 = header->sectionViewportPosition(section);
  const int x1 = x0 + header->sectionSize(section);
  int firstRow = -1, lastRow = -1, firstWidth = 0, lastWidth = 0;
  // Rows without dark pixels are passed over. Row widths of 1, 3, 5 give first 1 and last 5, hence
  // up; 5, 3, 1 give down.
  for (int y = 0; y < image.height(); ++y) {
    int width = 0;
    // The arrow sits in the right part of the section, past the text.
    for (int x = x1 - 20; x < x1 - 2; ++x)
      if (qGray(image.pixel(x, y)) < 140) ++width;
    if (width == 0) continue;
    if (firstRow < 0) {
      firstRow = y;
      firstWidth = width;
    }
    lastRow = y;
    lastWidth = width;
  }
  EXPECT_GE(firstRow, 0) << "no arrow drawn";
  EXPECT_GT(lastRow, firstRow);
  return firstWidth < lastWidth;
}

TEST(HeaderSortArrow, NoArrowUntilAskedThenUpForAscending) {
  VirtualListModel model({{u"编号", 120, 0}, {u"名称", 120, 0}});
  CListCtrlInfoEx list;
  list.SetListModel(&model);
  list.resize(400, 200);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  QHeaderView* header = list.horizontalHeader();
  EXPECT_FALSE(header->isSortIndicatorShown());
  SetHeaderSortArrow(&list, 1, true);
  EXPECT_TRUE(header->isSortIndicatorShown());
  EXPECT_EQ(header->sortIndicatorSection(), 1);
  EXPECT_TRUE(ArrowPointsUp(header, 1));
  SetHeaderSortArrow(&list, 1, false);
  EXPECT_FALSE(ArrowPointsUp(header, 1));
  SetHeaderSortArrow(&list, 0, true);
  EXPECT_EQ(header->sortIndicatorSection(), 0);
}

// The parent of the search box, counting its UM_SEARCH messages.
class SearchParent : public QWidget {
 public:
  int searches = 0;
  // Any UmEvent is swallowed, but only a UM_SEARCH with both parameters 0 is counted; other events
  // take the normal widget path.
  bool event(QEvent* e) override {
    if (const UmEvent* um = UmEvent::From(e)) {
      if (um->msg == UM_SEARCH && um->wParam == 0 && um->lParam == 0) ++searches;
      return true;
    }
    return QWidget::event(e);
  }
};

TEST(SearchEdit, EnterPostsOnlyAChangedText) {
  SearchParent parent;
  auto* edit = new CSearchEdit(&parent);
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  edit->setFocus();
  // The search message is posted, not sent, so it is delivered here to bring the counter up to
  // date before it is checked.
  auto enter = [&] {
    QTest::keyClick(edit, Qt::Key_Return);
    QCoreApplication::sendPostedEvents(&parent);
  };
  enter();  // fresh empty box
  EXPECT_EQ(parent.searches, 0);
  QTest::keyClicks(edit, "jdqs");
  EXPECT_EQ(parent.searches, 0);  // typing alone posts nothing
  enter();
  EXPECT_EQ(parent.searches, 1);
  enter();  // unchanged
  EXPECT_EQ(parent.searches, 1);
  QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
  QCoreApplication::sendPostedEvents(&parent);
  EXPECT_EQ(parent.searches, 1);
  edit->clear();
  enter();  // back to empty differs from "jdqs"
  EXPECT_EQ(parent.searches, 2);
  EXPECT_EQ(edit->LastReported(), "");
}

TEST(ListCtrl, DragShowsCursorsOnly) {
  VirtualListModel model(kColumns);
  model.SetCellText([](int row, int) { return QString::number(row); });
  model.SetItemCount(20);
  CListCtrlInfoEx list;
  list.SetListModel(&model);
  list.resize(600, 400);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  const QPoint inside = list.viewport()->mapToGlobal(QPoint(50, 10));
  const QPoint header = list.horizontalHeader()->mapToGlobal(QPoint(50, 5));
  list.selectRow(0);
  EXPECT_EQ(list.DragCursorAt(inside), Qt::DragCopyCursor);
  // Adds row 1 without clearing row 0. One selected row gives the copy cursor, two give the move
  // cursor.
  list.selectionModel()->select(model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_EQ(list.DragCursorAt(inside), Qt::DragMoveCursor);
  // The header lies within the control yet counts as outside the drop area, like a point far off
  // the window.
  EXPECT_EQ(list.DragCursorAt(header), Qt::ForbiddenCursor);
  EXPECT_EQ(list.DragCursorAt(QPoint(-1000, -1000)), Qt::ForbiddenCursor);
}

}  // namespace
