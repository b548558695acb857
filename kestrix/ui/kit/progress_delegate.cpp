/*
 * Paints percentage texts as a bar with the text on top and hands other cells to the standard
 * delegate. IsProgressText picks the cells, and ProgressBarWidth turns the text into pixels.
 * Background, bar and text are layered in that order, so the bar never covers the text.
 */
#include "kestrix/ui/kit/progress_delegate.h"

#include <algorithm>

#include <QPainter>
#include <QWidget>

#include "kestrix/common/c_number.h"

bool IsProgressText(const QString& text) { return !text.isEmpty() && text.back() == QLatin1Char('%'); }

int ProgressBarWidth(int innerWidth, const QString& text) {
  QString digits = text;
  digits.remove(QLatin1Char('%'));
  const int64_t percent = kestrix::parseCInt32(digits.toStdString());
  // For a width of 94, "45.9%" gives 94 * 45 / 100 = 42, and "150%" gives 141, cut to 94. The
  // 64-bit product cannot overflow for 32-bit factors, and a zero or negative percentage gives no
  // bar.
  const int64_t bar = static_cast<int64_t>(innerWidth) * percent / 100;
  return bar >= 1 ? static_cast<int>(std::min<int64_t>(bar, innerWidth)) : 0;
}

void ProgressCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QString text = index.data(Qt::DisplayRole).toString();
  if (!IsProgressText(text)) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  const QRect r = option.rect;
  const bool selected = option.state & QStyle::State_Selected;
  // The list's focus, not the cell's: State_HasFocus marks only the current cell.
  const bool listHasFocus = option.widget && option.widget->hasFocus();
  QBrush background = index.data(Qt::BackgroundRole).value<QBrush>();
  if (selected) background = option.palette.brush(listHasFocus ? QPalette::Highlight : QPalette::Button);
  painter->save();
  painter->fillRect(r, background);
  const QRect inner(r.left() + 3, r.top() + 2, r.width() - 6, r.height() - 5);
  const int bar = ProgressBarWidth(inner.width(), text);
  if (bar >= 1) painter->fillRect(QRect(inner.left(), inner.top(), bar, inner.height()), QColor(0, 235, 0));
  painter->setPen(Qt::black);
  painter->setFont(option.font);
  painter->drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text);
  painter->restore();
}
