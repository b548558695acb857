// GameListView: the report list of a game-list page. Typing into the list (Qt gathers the keys
// typed in quick succession into one text) goes to the page's type-ahead handler; without a
// handler typing finds nothing, as an owner-data list that answers no find request.
//
// Thread-safety: UI thread only.
#pragma once

#include <functional>

#include "kestrix/ui/kit/list_ctrl.h"

class GameListView : public CListCtrlInfoEx {
 public:
  using TypeAhead = std::function<void(const QString& typed)>;
  using CListCtrlInfoEx::CListCtrlInfoEx;

  void SetTypeAhead(TypeAhead handler) { typeAhead_ = std::move(handler); }
  void keyboardSearch(const QString& search) override;

 private:
  TypeAhead typeAhead_;
};
