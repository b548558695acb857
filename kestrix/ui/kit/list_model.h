// VirtualListModel: the table model behind every report list of the pages. It owns no rows:
// the page answers for the cells the view paints (the list's "display info" request), so a
// list of any length costs only what is on screen.
//
// Contract:
//  - Columns come from a ColumnDef table (header text, alignment by format); the widths are
//    the view's (CListCtrlInfoEx::ApplyColumns).
//  - data(): DisplayRole asks the page's CellText(row, column); DecorationRole of column 0 is
//    the status icon of RowImage(row) (0-8, or none for -1); BackgroundRole is RGB(245, 245,
//    245) on even rows and white on odd ones (by row index, not by game); ForegroundRole is
//    black; rows outside the count give nothing.
//  - SetItemCount(n): the count changes by inserting or removing rows at the end, never by a
//    reset, so selection, current row and scroll position stay; then every shown cell is
//    asked again (dataChanged over the whole table).
//
// Thread-safety: UI thread only.
#pragma once

#include <functional>
#include <vector>

#include <QAbstractTableModel>
#include <QString>

#include "kestrix/ui/kit/column_def.h"

class VirtualListModel : public QAbstractTableModel {
 public:
  using CellText = std::function<QString(int row, int column)>;
  using RowImage = std::function<int(int row)>;

  explicit VirtualListModel(std::vector<ColumnDef> columns, QObject* parent = nullptr);

  void SetCellText(CellText cellText) { cellText_ = std::move(cellText); }
  void SetRowImage(RowImage rowImage) { rowImage_ = std::move(rowImage); }
  void SetItemCount(int count);
  const std::vector<ColumnDef>& Columns() const { return columns_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  std::vector<ColumnDef> columns_;
  CellText cellText_;
  RowImage rowImage_;
  int count_ = 0;
};
