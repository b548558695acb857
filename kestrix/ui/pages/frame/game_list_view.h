// GameListView: the report list of a game-list page. Typing into the list goes to the page's
// type-ahead handler with the text typed so far: keys that follow each other within the
// application's keyboard input interval add up, a later key starts a new text (as Qt's own
// search does). Without a handler typing finds nothing, as an owner-data list that answers no
// find request.
//
// Thread-safety: UI thread only.
#pragma once

#include <functional>

#include <QString>

#include "kestrix/ui/kit/list_ctrl.h"
#include "kestrix/ui/kit/typed_keys.h"

class GameListView : public CListCtrlInfoEx {
 public:
  using TypeAhead = std::function<void(const QString& typed)>;
  using CListCtrlInfoEx::CListCtrlInfoEx;

  void SetTypeAhead(TypeAhead handler) { typeAhead_ = std::move(handler); }
  void keyboardSearch(const QString& search) override;

 private:
  TypeAhead typeAhead_;
  TypedKeys typed_;
};
