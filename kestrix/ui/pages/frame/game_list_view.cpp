/*
 * Type-ahead that hands the accumulated keys to the page's handler instead of running Qt's own
 * search.
 */
#include "kestrix/ui/pages/frame/game_list_view.h"

void GameListView::keyboardSearch(const QString& search) {
  if (!typeAhead_ || search.isEmpty()) return;
  typeAhead_(typed_.Add(search));
}
