// Sizes given in pixels (list columns, dialog templates) were drawn for one font; here they are
// minimums, and a column or a window grows to what the font in use needs, so that no id, date,
// column title or window title is cut. The one helper of every list, dialog and message box.
//
// Contract:
//  - ColumnWidthFor(view, title, width, sample, icon): the largest of `width`, the header's
//    need for `title` (its margins and the sort arrow's room) and a cell's need for `sample`
//    (the widest text the column must show whole; with `icon` a status icon stands before it),
//    all measured with the view's style and font.
//  - TitleWidthFor(window, title): the window width at which a title bar shows `title` whole:
//    the title in the window's font made bold, with room for the bar's icon and three buttons
//    (the window manager's bar is not measurable from here; the room is generous).
//  - FitWindow(window, minimum): resizes the window to at least `minimum`, its layout's size
//    hint and TitleWidthFor its title, never smaller than it is; FitWindowOnShow does the same
//    each time the window is shown (after its fields are filled).
//  - FitMessageBox(box): a message box keeps its own sizing and is widened to its title.
//
// Thread-safety: UI thread only.
#pragma once

#include <QSize>
#include <QString>

class QMessageBox;
class QTableView;
class QWidget;

int ColumnWidthFor(const QTableView& view, const QString& title, int width, const QString& sample, bool icon);
int TitleWidthFor(const QWidget& window, const QString& title);
void FitWindow(QWidget& window, QSize minimum = {});
void FitWindowOnShow(QWidget& window, QSize minimum = {});
void FitMessageBox(QMessageBox& box);
