// The selection summary a page writes into the main window's status line.
//
// Contract:
//  - SelectionInfoText(count, sizeKb): "选中：<count>|--" for 0 KB, "...|<n>KB" below 1,024,
//    then "%0.2f" with MB below 2^20 KB, GB below 2^30 KB, TB below 2^40 KB, each divided in
//    single precision (1,048,575 KB shows 1024.00MB); an empty text from 2^40 KB on, and for
//    a negative size.
//  - SetSelectionInfo(page, count, sizeKb): writes the text into the selection line of the
//    registered main window when page is the page of its selected tab; otherwise (another
//    page on show, no main window, or one that is no MainFrame) nothing changes.
//
// Thread-safety: SelectionInfoText is pure; SetSelectionInfo on the UI thread only.
#pragma once

#include <cstdint>

#include <QString>

class QWidget;

QString SelectionInfoText(uint32_t count, int64_t sizeKb);
void SetSelectionInfo(const QWidget* page, uint32_t count, int64_t sizeKb);
