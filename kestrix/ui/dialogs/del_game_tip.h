// CDelGameTip: the please-wait tip ("正在准备删除，请稍后...") the downloaded page runs modally
// while a deletion is prepared and carried out.
//
// Contract: a frameless dialog, hidden when created; Enter, Esc and the close request do
// nothing (accept() and reject() are empty), so only its owner ends the modal run, with
// done(QDialog::Rejected).
//
// Thread-safety: UI thread only; another thread asks the owner to end it through a queued
// call or message.
#pragma once

#include <QDialog>

class CDelGameTip : public QDialog {
 public:
  explicit CDelGameTip(QWidget* parent = nullptr);
  void accept() override {}
  void reject() override {}
};
