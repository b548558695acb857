#include "kestrix/ui/settings/check_combo_box.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QStylePainter>

CCheckComboBox::CCheckComboBox(QWidget* parent) : QComboBox(parent), model_(new QStandardItemModel(this)) {
  setModel(model_);
  // The plain item delegate draws the check mark of each item (the menu-style delegate some
  // styles choose would not).
  setItemDelegate(new QStyledItemDelegate(this));
  // Installed after the popup's own filters, so these see the clicks first and can keep the
  // list open.
  view()->installEventFilter(this);
  view()->viewport()->installEventFilter(this);
}

namespace {
constexpr int kTextRole = Qt::UserRole + 1;  // the item's own text, without its note

QString ItemText(const QStandardItem* item) { return item->data(kTextRole).toString(); }
}  // namespace

int CCheckComboBox::AddString(const QString& text, const QString& note) {
  int row = 0;
  while (row < model_->rowCount() && ItemText(model_->item(row)).compare(text, Qt::CaseInsensitive) <= 0) ++row;
  auto* item = new QStandardItem(note.isEmpty() ? text : text + QStringLiteral("    ") + note);
  item->setData(text, kTextRole);
  // Not user-checkable: the toggling is ours alone, so the delegate never toggles a second time.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  item->setData(Qt::Unchecked, Qt::CheckStateRole);
  model_->insertRow(row, item);
  return row;
}

int CCheckComboBox::SetCheck(int index, bool ticked) {
  QStandardItem* item = index >= 0 ? model_->item(index) : nullptr;
  if (!item) return -1;
  item->setData(ticked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
  update();
  return 0;
}

bool CCheckComboBox::GetCheck(int index) const {
  const QStandardItem* item = index >= 0 ? model_->item(index) : nullptr;
  return item && item->data(Qt::CheckStateRole).toInt() != Qt::Unchecked;
}

QString CCheckComboBox::Text() const {
  QString joined;
  for (int row = 0; row < model_->rowCount(); ++row) {
    if (!GetCheck(row)) continue;
    if (!joined.isEmpty()) joined += QStringLiteral(", ");
    joined += ItemText(model_->item(row));
  }
  return joined;
}

void CCheckComboBox::Toggle(int index) {
  if (SetCheck(index, !GetCheck(index)) != 0) return;
  view()->viewport()->update();
  if (onChanged_) onChanged_();
}

void CCheckComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox opt;
  initStyleOption(&opt);
  const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
  opt.currentIcon = QIcon();
  opt.currentText = fontMetrics().elidedText(Text(), Qt::ElideRight, field.width());
  painter.drawComplexControl(QStyle::CC_ComboBox, opt);
  painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
}

bool CCheckComboBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view() && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
    Toggle(view()->currentIndex().row());
    return true;
  }
  if (watched == view()->viewport()) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        // Both presses of a double click toggle, as two single clicks would.
        const QModelIndex index = view()->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        if (index.isValid()) Toggle(index.row());
        return false;  // the list still moves its current item to the click
      }
      case QEvent::MouseButtonRelease:
        // The popup closes on a release over an item; swallowing it keeps the list open.
        return view()->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()).isValid();
      default:
        break;
    }
  }
  return QComboBox::eventFilter(watched, event);
}
