#include "kestrix/ui/pages/frame/game_list_view.h"

#include <QApplication>

void GameListView::keyboardSearch(const QString& search) {
  if (!typeAhead_ || search.isEmpty()) return;
  if (!sinceLastKey_.isValid() || sinceLastKey_.elapsed() > QApplication::keyboardInputInterval())
    typed_ = search;
  else
    typed_ += search;
  sinceLastKey_.start();
  typeAhead_(typed_);
}
