// MainFrame: the frame of the main window that the pages rely on: the tab control with the
// five pages in page order and the status line that shows a page's selection (control 1032).
// The main window derives from it and registers itself in AppShell's kMainWindow slot.
//
// Contract: AddPage(page, title) appends a tab and records the page at the next index;
// PageAt(i) is nullptr outside 0..4 or before the page was added; CurrentPage() is the page
// of the selected tab. SelectionLine() is the label the selection summary is written to.
// Find() gives the registered main window when it is a MainFrame, else nullptr.
//
// Thread-safety: UI thread only (Find() too: it returns a widget pointer).
#pragma once

#include <array>

#include <QMainWindow>

class QLabel;
class QTabWidget;

class MainFrame : public QMainWindow {
 public:
  explicit MainFrame(QWidget* parent = nullptr);

  void AddPage(QWidget* page, const QString& title);
  QWidget* PageAt(int index) const;
  QWidget* CurrentPage() const;
  QTabWidget* Tabs() const { return tabs_; }
  QLabel* SelectionLine() const { return selectionLine_; }

  static MainFrame* Find();

 private:
  QTabWidget* tabs_;
  QLabel* selectionLine_;
  std::array<QWidget*, 5> pages_{};
  int pageCount_ = 0;
};
