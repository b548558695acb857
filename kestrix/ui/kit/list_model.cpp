/*
 * Answers a view's questions about a flat table whose rows exist here only as a count. The page
 * supplies two callbacks, one for cell text and one for the row's image, and data() calls them
 * with the position asked for. SetItemCount is how the page reports new or changed rows: it tells
 * the view which rows came or went, then has it ask for the cells again.
 */
#include "kestrix/ui/kit/list_model.h"

#include <QColor>
#include <QIcon>

#include "kestrix/ui/kit/status_icons.h"

VirtualListModel::VirtualListModel(std::vector<ColumnDef> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {}

void VirtualListModel::SetItemCount(int count) {
  if (count < 0) count = 0;
  if (count > count_) {
    // The announced range is inclusive, and count_ changes only between begin and end: going from
    // 5 to 8 rows inserts 5 to 7, and going back removes 5 to 7.
    beginInsertRows(QModelIndex(), count_, count - 1);
    count_ = count;
    endInsertRows();
  } else if (count < count_) {
    beginRemoveRows(QModelIndex(), count, count_ - 1);
    count_ = count;
    endRemoveRows();
  }
  // An empty table has no corner cells to name in dataChanged.
  if (count_ > 0 && !columns_.empty())
    emit dataChanged(index(0, 0), index(count_ - 1, static_cast<int>(columns_.size()) - 1));
}

int VirtualListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

int VirtualListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant VirtualListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count_ || index.column() >= static_cast<int>(columns_.size()))
    return {};
  switch (role) {
    case Qt::DisplayRole:
      return cellText_ ? cellText_(index.row(), index.column()) : QString();
    case Qt::DecorationRole:
      if (index.column() == 0 && rowImage_) {
        const int image = rowImage_(index.row());
        if (image >= 0) return GameStatusIcon(image);
      }
      return {};
    case Qt::BackgroundRole:
      return index.row() % 2 == 0 ? QColor(245, 245, 245) : QColor(Qt::white);
    case Qt::ForegroundRole:
      return QColor(Qt::black);
    case Qt::TextAlignmentRole:
      return columns_[index.column()].format == kColumnCentre ? int(Qt::AlignCenter)
                                                              : int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant VirtualListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size())) return {};
  if (role == Qt::DisplayRole) return QString::fromStdU16String(std::u16string(columns_[section].title));
  if (role == Qt::TextAlignmentRole)
    return columns_[section].format == kColumnCentre ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags VirtualListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Without the drag flag the view finds nothing to drag and does not call startDrag.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}
