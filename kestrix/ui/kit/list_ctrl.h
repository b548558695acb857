// CListCtrlInfoEx: the report list of every page and of the batch-add dialog, a QTableView
// over a VirtualListModel.
//
// Contract:
//  - Rows select whole (extended selection, shown without focus too), grid lines, no row
//    header, fixed row height; no sorting by Qt (the pages sort their own rows and show the
//    arrow with SetHeaderSortArrow); no arrow before the first sort.
//  - Cells ending in "%" are progress cells (progress_delegate.h).
//  - ApplyColumns(): the widths of the model's column table, grown to each column's title and
//    sample under the list's font (shell/window_fit.h); column 0 with room for its icon.
//  - Dragging selected rows shows only the cursor: the copy cursor over the list for one
//    selected row, the move cursor for several, the forbidden cursor anywhere else (the
//    header too); releasing the button ends it and nothing is dropped or moved.
//    DragCursorAt(global point) is the cursor shape the drag shows there.
//  - GoToRow(row): row becomes the current and only selected row and is scrolled into view
//    (where a page's type-ahead lands).
//
// Thread-safety: UI thread only.
#pragma once

#include <QTableView>

class VirtualListModel;

class CListCtrlInfoEx : public QTableView {
 public:
  explicit CListCtrlInfoEx(QWidget* parent = nullptr);

  void SetListModel(VirtualListModel* model);
  VirtualListModel* ListModel() const { return model_; }
  void ApplyColumns();
  bool Dragging() const { return dragging_; }
  Qt::CursorShape DragCursorAt(const QPoint& globalPos) const;
  void GoToRow(int row);

 protected:
  void startDrag(Qt::DropActions supportedActions) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void EndDrag();
  VirtualListModel* model_ = nullptr;
  bool dragging_ = false;
};
