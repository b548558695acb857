/*
 * Turns on the sort indicator of a table's header and points it at one column, ignoring a null
 * table.
 */
#include "kestrix/ui/kit/header_sort_arrow.h"

#include <QHeaderView>
#include <QTableView>

void SetHeaderSortArrow(QTableView* list, int column, bool ascending) {
  if (!list) return;
  QHeaderView* header = list->horizontalHeader();
  header->setSortIndicatorShown(true);
  header->setSortIndicator(column, ascending ? Qt::DescendingOrder : Qt::AscendingOrder);
}
