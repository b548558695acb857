/*
 * Sets up the table view behind the pages' lists, sizes its columns from the model's column table,
 * and replaces Qt's drag and drop with a drag that changes only the cursor. SetListModel has to
 * come first, since ApplyColumns and GoToRow work on the model. A drag runs from startDrag, which
 * sets dragging_, through mouseMoveEvent to EndDrag, called on the button's release.
 */
#include "kestrix/ui/kit/list_ctrl.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>

#include "kestrix/ui/kit/list_model.h"
#include "kestrix/ui/kit/progress_delegate.h"
#include "kestrix/ui/shell/window_fit.h"

CListCtrlInfoEx::CListCtrlInfoEx(QWidget* parent) : QTableView(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setShowGrid(true);
  setWordWrap(false);
  setSortingEnabled(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  // The view does not take ownership of a delegate, so the parent argument is what deletes it with
  // the list.
  setItemDelegate(new ProgressCellDelegate(this));
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  horizontalHeader()->setSortIndicatorShown(false);
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setStretchLastSection(false);
  // The selection stays visible without focus: inactive uses the active highlight.
  QPalette p = palette();
  p.setBrush(QPalette::Inactive, QPalette::Highlight, p.brush(QPalette::Active, QPalette::Highlight));
  p.setBrush(QPalette::Inactive, QPalette::HighlightedText, p.brush(QPalette::Active, QPalette::HighlightedText));
  setPalette(p);
}

void CListCtrlInfoEx::SetListModel(VirtualListModel* model) {
  model_ = model;
  // The model goes in before the widths, because the header has no sections to size until it knows
  // the columns.
  setModel(model);
  ApplyColumns();
}

void CListCtrlInfoEx::GoToRow(int row) {
  const QModelIndex index = model()->index(row, 0);
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(index);
}

void CListCtrlInfoEx::ApplyColumns() {
  if (!model_) return;
  const auto& columns = model_->Columns();
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    const ColumnDef& c = columns[i];
    // Column 0 carries the row's status icon before its text.
    setColumnWidth(i, ColumnWidthFor(*this, QString::fromStdU16String(std::u16string(c.title)), c.width,
                                     QString::fromStdU16String(std::u16string(c.sample)), i == 0));
  }
}

Qt::CursorShape CListCtrlInfoEx::DragCursorAt(const QPoint& globalPos) const {
  const QWidget* under = QApplication::widgetAt(globalPos);
  // The header is a widget of its own, not part of the viewport, so it counts as outside.
  if (under != viewport()) return Qt::ForbiddenCursor;
  return selectionModel() && selectionModel()->selectedRows().size() > 1 ? Qt::DragMoveCursor : Qt::DragCopyCursor;
}

void CListCtrlInfoEx::startDrag(Qt::DropActions) {
  // Only the cursor follows the pointer; no drag object, no drop target.
  dragging_ = true;
  grabMouse();
  QApplication::setOverrideCursor(QCursor(DragCursorAt(QCursor::pos())));
}

void CListCtrlInfoEx::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) {
    // Replaces the cursor startDrag pushed instead of stacking another, so the single restore in
    // EndDrag is enough.
    QApplication::changeOverrideCursor(QCursor(DragCursorAt(event->globalPosition().toPoint())));
    // The base handler could start selecting rows under the moving pointer, so it is skipped.
    return;
  }
  QTableView::mouseMoveEvent(event);
}

void CListCtrlInfoEx::mouseReleaseEvent(QMouseEvent* event) {
  if (dragging_) EndDrag();
  QTableView::mouseReleaseEvent(event);
}

void CListCtrlInfoEx::EndDrag() {
  dragging_ = false;
  releaseMouse();
  QApplication::restoreOverrideCursor();
}
