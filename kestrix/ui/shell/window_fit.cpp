#include "kestrix/ui/shell/window_fit.h"

#include <algorithm>

#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>
#include <QTableView>

namespace {

// A cell's grid line and a little air, so that the last glyph never touches the next column.
constexpr int kCellSlack = 4;
// Title bars are drawn by the window manager in a font and with buttons this program cannot
// measure: a bold title that may be a fifth wider than ours, an icon and three buttons of at
// most kTitleButton pixels each, and the bar's own margins.
constexpr int kTitleButton = 28;
constexpr int kTitleMargins = 32;

int HeaderNeed(const QHeaderView& header, const QString& title) {
  QStyleOptionHeader option;
  option.initFrom(&header);
  option.text = title;
  option.orientation = Qt::Horizontal;
  option.sortIndicator = QStyleOptionHeader::SortDown;
  const QStyle* style = header.style();
  const int section = style->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), &header).width();
  // Any column can carry the sort arrow, and the style leaves its room out of the section size.
  return section + style->pixelMetric(QStyle::PM_HeaderMarkSize, &option, &header) +
         style->pixelMetric(QStyle::PM_HeaderMargin, &option, &header);
}

int CellNeed(const QTableView& view, const QString& sample, bool icon) {
  if (sample.isEmpty()) return 0;
  QStyleOptionViewItem option;
  option.initFrom(&view);
  option.text = sample;
  option.features = QStyleOptionViewItem::HasDisplay;
  option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
  if (icon) {
    option.features |= QStyleOptionViewItem::HasDecoration;
    const int small = view.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &view);
    option.decorationSize = view.iconSize().isValid() ? view.iconSize() : QSize(small, small);
  }
  return view.style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), &view).width() + kCellSlack;
}

class FitOnShow : public QObject {
 public:
  FitOnShow(QWidget& window, QSize minimum) : QObject(&window), window_(window), minimum_(minimum) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::Show) FitWindow(window_, minimum_);
    return false;
  }

 private:
  QWidget& window_;
  QSize minimum_;
};

}  // namespace

int ColumnWidthFor(const QTableView& view, const QString& title, int width, const QString& sample, bool icon) {
  return std::max({width, HeaderNeed(*view.horizontalHeader(), title), CellNeed(view, sample, icon)});
}

int TitleWidthFor(const QWidget& window, const QString& title) {
  QFont bold = window.font();
  bold.setBold(true);
  const int text = QFontMetrics(bold).horizontalAdvance(title);
  return text + text / 5 + 4 * kTitleButton + kTitleMargins;
}

void FitWindow(QWidget& window, QSize minimum) {
  // A window never resized still has Qt's placeholder size; its layout decides instead.
  QSize size = window.testAttribute(Qt::WA_Resized) ? window.size() : QSize(0, 0);
  size = size.expandedTo(minimum).expandedTo(window.sizeHint()).expandedTo(window.minimumSizeHint());
  size.setWidth(std::max(size.width(), TitleWidthFor(window, window.windowTitle())));
  if (!window.testAttribute(Qt::WA_Resized) || size != window.size()) window.resize(size);
}

void FitWindowOnShow(QWidget& window, QSize minimum) { window.installEventFilter(new FitOnShow(window, minimum)); }

void FitMessageBox(QMessageBox& box) {
  // The box fixes its own size from its layout when shown: a spacer as wide as the title needs
  // makes that size wide enough.
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  const QMargins margins = grid->contentsMargins();
  const int width = TitleWidthFor(box, box.windowTitle()) - margins.left() - margins.right();
  grid->addItem(new QSpacerItem(std::max(0, width), 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(),
                0, 1, std::max(1, grid->columnCount()));
}
