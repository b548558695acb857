/*
 * Turns the release of Return or keypad Enter into one search request per changed text,
 * remembering the text before posting.
 */
#include "kestrix/ui/kit/search_edit.h"

#include <QKeyEvent>

#include "kestrix/ui/shell/um_event.h"
#include "kestrix/ui/shell/um_messages.h"

void CSearchEdit::keyReleaseEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && text() != lastReported_) {
    lastReported_ = text();
    PostUmTo(parentWidget(), UM_SEARCH, 0, 0);
  }
  QLineEdit::keyReleaseEvent(event);
}
