// How threads outside the UI tell the main window and its pages what changed, without waiting for
// the UI thread: every call only queues a UmEvent through AppShell (nothing when the target is
// gone).
//
//  - WindowNotifier: the command server's notifier. PostGameStatusChanged -> UM_GAME_STATUS_CHANGED
//    (gid, status) to the main window; PostAllGamesReload -> UM_ALL_GAMES_RELOAD to page 0;
//    SetDownloadedPageReload -> the downloaded page's reload hook (none: nothing).
//  - InstallWindowStatusSink(true) makes the main window the receiver of the local database's
//    status changes (game_status_sink.h): each becomes UM_GAME_STATUS_CHANGED (gid, status) to
//    the window; false removes it.
//
// Thread-safety: every call from any thread.
#pragma once

#include <cstdint>
#include <functional>

#include "kestrix/servers/cmdserver/cmd_window_notifier.h"

class WindowNotifier : public kestrix::CmdWindowNotifier {
 public:
  // downloadedPageReload runs on the caller's thread; it must only set an event.
  explicit WindowNotifier(std::function<void()> downloadedPageReload = {})
      : downloadedPageReload_(std::move(downloadedPageReload)) {}

  void PostGameStatusChanged(uint32_t gid, uint32_t status) override;
  void PostAllGamesReload() override;
  void SetDownloadedPageReload() override;

 private:
  const std::function<void()> downloadedPageReload_;
};

void InstallWindowStatusSink(bool install);
