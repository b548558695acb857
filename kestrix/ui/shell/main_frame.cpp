/*
 * Each added page goes into the tab control and, under the same index, into an array, so the
 * selected tab's number finds its page as long as tabs are not moved or removed elsewhere.
 */
#include "kestrix/ui/shell/main_frame.h"

#include <QLabel>
#include <QStatusBar>
#include <QTabWidget>

#include "kestrix/ui/shell/app_shell.h"

MainFrame::MainFrame(QWidget* parent)
    : QMainWindow(parent), tabs_(new QTabWidget(this)), selectionLine_(new QLabel(this)) {
  setCentralWidget(tabs_);
  selectionLine_->setObjectName("selectionLine");
  statusBar()->addPermanentWidget(selectionLine_);
}

void MainFrame::AddPage(QWidget* page, const QString& title) {
  if (pageCount_ >= static_cast<int>(pages_.size())) return;
  pages_[pageCount_++] = page;
  tabs_->addTab(page, title);
}

QWidget* MainFrame::PageAt(int index) const {
  return index >= 0 && index < pageCount_ ? pages_[index] : nullptr;
}

// Without tabs currentIndex() is -1, and PageAt gives nullptr.
QWidget* MainFrame::CurrentPage() const { return PageAt(tabs_->currentIndex()); }

MainFrame* MainFrame::Find() { return dynamic_cast<MainFrame*>(AppShell::Instance().Get(AppShell::kMainWindow)); }
