// SetHeaderSortArrow(list, column, ascending): shows the sort arrow on the header of that
// column (up for ascending, down for descending) and on no other. A list shows no arrow
// until the first call.
//
// Qt's Fusion style draws a downward arrow for Qt::AscendingOrder, so the order is passed
// inverted to keep the arrow pointing the way the program has always shown it.
//
// Thread-safety: UI thread only.
#pragma once

class QTableView;

void SetHeaderSortArrow(QTableView* list, int column, bool ascending);
