// ProgressCellDelegate: draws a list cell whose text ends in "%" as a progress cell; every
// other cell is drawn as usual (text on the row colour of the model).
//
// Contract of a progress cell in rectangle r:
//  - background: the highlight colour when the row is selected and the list has the keyboard
//    focus, the button colour when it is selected without the focus, else the row colour;
//  - inner rectangle: r with left + 3, top + 2, right - 3, bottom - 3;
//  - percent: the text with every "%" removed, read as a C integer ("45.9%" is 45; "abc%" 0);
//  - bar: inner width * percent / 100 (truncating), drawn in RGB(0, 235, 0) from the inner
//    left edge over min(bar, inner width) pixels when at least 1;
//  - the whole text, "%" included, centred in black on one line over r.
// ProgressBarWidth(innerWidth, text) is the bar's width as drawn (0 for no bar).
//
// Thread-safety: UI thread only.
#pragma once

#include <QStyledItemDelegate>

class ProgressCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

bool IsProgressText(const QString& text);
int ProgressBarWidth(int innerWidth, const QString& text);
