// CSearchEdit: the search box of a page. Releasing Enter posts UM_SEARCH (1029, 0, 0) to the
// parent widget when the text differs (exactly) from the text it last reported, which it then
// remembers; initially that is the empty text, so Enter on a fresh empty box posts nothing.
// Every key release then takes the usual handling.
//
// Thread-safety: UI thread only.
#pragma once

#include <QLineEdit>

class CSearchEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  const QString& LastReported() const { return lastReported_; }

 protected:
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  QString lastReported_;
};
