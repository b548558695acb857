// PlaceholderPage: the stand-in for a game page until the page itself is plugged into the window
// (WindowServices::pages). It sits in its AppShell page slot and takes the messages a page takes
// from the window (UM_GAME_STATUS_CHANGED, UM_ADD_TASK_REQUEST, UM_PAGE_ACTIVATED, UM_APP_EXIT),
// recording each; it shows the page's title and "not available in this build".
//
// Contract: Received() lists the messages in the order handled; each is also logged at debug
// level as "page <index>: <msg> <wParam> <lParam>". Other events go to QWidget.
// Thread-safety: UI thread only (messages from other threads arrive through AppShell).
#pragma once

#include <cstdint>
#include <vector>

#include <QWidget>

#include "kestrix/ui/shell/app_shell.h"

class PlaceholderPage : public QWidget {
 public:
  struct Message {
    uint32_t msg;
    uint64_t wParam;
    int64_t lParam;
  };
  explicit PlaceholderPage(int index, QWidget* parent = nullptr);

  int Index() const { return index_; }
  const std::vector<Message>& Received() const { return received_; }

 protected:
  bool event(QEvent* e) override;

 private:
  const int index_;
  std::vector<Message> received_;
  ShellRegistration registration_;
};

// The tab title of page `index` (0..4), "" outside.
const char16_t* PageTitle(int index);
